#include "intake/content_pairing.hpp"

namespace torvane {
namespace {

// A task's share of reads, counted in skeleton headers (some microseconds
// each): a few dozen of them make a task worth waking a thread for. Reading a
// skeleton's names costs about as much as eight headers.
constexpr std::size_t kReadsPerTask = 32;
constexpr std::size_t kReadsOfNames = 8;

std::string file_path(const std::string& folder, const std::string& name) { return folder + '/' + name; }

struct Coverage {
  std::size_t held = 0;    // of the skeleton's regions
  std::size_t unused = 0;  // regions of the atlas the skeleton does not name
  bool better_than(const Coverage& other) const {
    return held != other.held ? held > other.held : unused < other.unused;
  }
};

// Both sorted.
Coverage coverage(const std::vector<std::string>& names, const std::vector<std::string>& regions) {
  Coverage found;
  for (auto name = names.begin(), region = regions.begin(); name != names.end() && region != regions.end();) {
    if (*name < *region) {
      ++name;
    } else if (*region < *name) {
      ++region;
    } else {
      ++found.held;
      ++name;
      ++region;
    }
  }
  found.unused = regions.size() - found.held;
  return found;
}

}  // namespace

std::size_t ContentPairing::add_folder(std::string path, std::vector<std::string> atlases,
                                       std::optional<std::size_t> above, std::size_t depth) {
  folders_.push_back({std::move(path), std::move(atlases), above, depth});
  return folders_.size() - 1;
}

// The folders whose atlases may be the skeleton's, nearest first.
std::vector<std::size_t> ContentPairing::atlas_folders(std::size_t own) const {
  std::vector<std::size_t> chain;
  for (std::optional<std::size_t> at = folders_[own].atlases.empty() ? folders_[own].above : own; at;
       at = folders_[*at].above)
    chain.push_back(*at);
  return chain;
}

void ContentPairing::add_skeletons(std::size_t folder, std::vector<std::vector<std::string>> skeletons) {
  if (skeletons.empty()) return;
  // A folder's one atlas is taken on the headers alone; otherwise the names decide.
  const std::vector<std::size_t> chain = atlas_folders(folder);
  const bool needs_names = folders_[folder].atlases.size() != 1 && !chain.empty();
  if (needs_names) {
    for (std::size_t candidate : chain) {
      for (std::size_t atlas = 0; atlas < folders_[candidate].atlases.size(); ++atlas) {
        if (!atlas_index_.emplace(std::pair(candidate, atlas), atlas_regions_.size()).second) continue;
        std::vector<std::string>& regions = atlas_regions_.emplace_back();
        reads_.submit([&regions, path = file_path(folders_[candidate].path, folders_[candidate].atlases[atlas])] {
          regions = read_atlas_region_names(path);
        });
      }
    }
  }
  for (std::vector<std::string>& names : skeletons) {
    batch_.push_back(&skeletons_.emplace_back(
        Skeleton{folder, &folders_[folder].path, std::move(names), needs_names, std::nullopt, 0, {}}));
    batch_reads_ += needs_names ? kReadsOfNames : 1;
  }
  if (batch_reads_ >= kReadsPerTask) submit_batch();
}

void ContentPairing::submit_batch() {
  if (batch_.empty()) return;
  reads_.submit([batch = std::move(batch_)] {
    for (Skeleton* skeleton : batch) {
      for (std::size_t name = 0; name < skeleton->names.size(); ++name) {
        const std::string path = file_path(*skeleton->folder_path, skeleton->names[name]);
        auto header = read_skeleton_header(path);
        if (!header || !header.value()) continue;
        skeleton->form = header.value()->form;
        skeleton->name = name;
        if (skeleton->needs_names) skeleton->regions = read_skeleton_region_names(path, *skeleton->form);
        break;
      }
    }
  });
  batch_.clear();
  batch_reads_ = 0;
}

const std::vector<std::string>& ContentPairing::atlas_regions(std::size_t folder, std::size_t atlas) const {
  return atlas_regions_[atlas_index_.at({folder, atlas})];
}

Pairing ContentPairing::pair(const Skeleton& skeleton) const {
  Pairing pairing{PairingOutcome::not_a_skeleton, skeleton.names[skeleton.name], ""};
  if (!skeleton.form) return pairing;
  const Folder& own = folders_[skeleton.folder];
  if (own.atlases.size() == 1) {
    pairing.outcome = PairingOutcome::paired;
    pairing.atlas = "./" + own.atlases.front();
    return pairing;
  }
  const std::vector<std::size_t> chain = atlas_folders(skeleton.folder);
  pairing.outcome = chain.empty() ? PairingOutcome::no_atlas : PairingOutcome::no_atlas_holds_its_regions;
  for (std::size_t folder : chain) {
    std::optional<std::size_t> best;
    Coverage best_coverage;
    for (std::size_t atlas = 0; atlas < folders_[folder].atlases.size(); ++atlas) {
      const Coverage found = coverage(skeleton.regions, atlas_regions(folder, atlas));
      if (found.held > 0 && (!best || found.better_than(best_coverage))) {
        best = atlas;
        best_coverage = found;
      }
    }
    if (!best) continue;
    pairing.outcome = PairingOutcome::paired;
    pairing.atlas = folder == skeleton.folder ? "./" : "";
    for (std::size_t level = folders_[folder].depth; level < own.depth; ++level) pairing.atlas += "../";
    pairing.atlas += folders_[folder].atlases[*best];
    return pairing;
  }
  return pairing;
}

std::vector<Pairing> ContentPairing::finish() {
  submit_batch();
  reads_.finish();
  std::vector<Pairing> pairings;
  pairings.reserve(skeletons_.size());
  for (const Skeleton& skeleton : skeletons_) pairings.push_back(pair(skeleton));
  return pairings;
}

}  // namespace torvane

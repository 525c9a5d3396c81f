#include "intake/scan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "intake/content_pairing.hpp"
#include "intake/folder_listing.hpp"
#include "intake/scene_grouping.hpp"
#include "platform/log.hpp"
#include "platform/unicode.hpp"

namespace torvane {
namespace {

// On this platform the separator is "/" alone: a "\" is an ordinary character
// of a name and stays as it is, in keys and in stems alike.
std::string join(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + '/' + name;
}

std::string dir_key(const std::string& path) {
  std::string key = to_valid_utf8(path);
  if (!key.ends_with('/')) key += '/';
  return key;
}

// The folders on the path from the scan root to the folder being walked. A
// folder whose (device, inode) is already on it is a link back up the tree:
// it is not entered, which cuts every cycle. A folder reached along two paths
// that do not loop is walked each time.
class OpenPath {
 public:
  bool holds(FolderId id) const { return std::find(ids_.begin(), ids_.end(), id) != ids_.end(); }
  void enter(FolderId id) { ids_.push_back(id); }
  void leave() { ids_.pop_back(); }

 private:
  std::vector<FolderId> ids_;
};

// Links can lead to one folder along many paths, and each path is walked: a
// few dozen links, an archive of a few kilobytes, make billions of paths. So
// the entries listed again, of folders walked before in the same scan, are
// limited; past the limit the scan fails rather than run for hours.
class RelistBudget {
 public:
  static constexpr std::size_t kMaxRelistedEntries = 100000;

  Status charge(FolderId id, std::size_t entry_count) {
    if (walked_.insert({id.device, id.inode}).second) return ok_status();
    relisted_ += entry_count + 1;  // the folder itself counts, so empty ones add up too
    if (relisted_ <= kMaxRelistedEntries) return ok_status();
    return Error{"Too many folders reached through links: over " + std::to_string(kMaxRelistedEntries) +
                 " entries listed again"};
  }

 private:
  std::set<std::pair<dev_t, ino_t>> walked_;
  std::size_t relisted_ = 0;
};

// The subfolder `name` of `folder`, links followed; nothing when it is already
// on the path. A subfolder that cannot be opened fails the walk.
Result<std::optional<OpenFolder>> open_unless_on_path(const OpenFolder& folder, const std::string& name,
                                                      const OpenPath& path) {
  auto child = folder.open_child(name);
  if (!child) return child.failure();
  if (path.holds(child.value().id())) return std::optional<OpenFolder>();
  return std::optional<OpenFolder>(std::move(child).value());
}

// "in its folder" at the root, "in its folder or above" below it.
std::string where(std::size_t depth) { return depth == 0 ? "in its folder" : "in its folder or above"; }

// One walk of a root, its subfolders too when `whole_tree`. Each folder's
// files are grouped by name as it is listed; the skeletons left over go to
// the pairing by content at once, whose reads run beside the walk, and are
// paired once it is done.
//
// The walk keeps its folders on a stack of its own, not the call stack, so
// that however deep a tree is (an archive of a few kilobytes can hold tens of
// thousands of levels) it cannot overflow the thread's stack. A top-level
// subfolder's whole tree is one directory of the map, with stems relative to
// it; scenes are appended in walk order and sorted once, which gives the same
// order as sorting stably at every level.
class TreeScan {
 public:
  TreeScan(std::string root_path, bool whole_tree) : root_path_(std::move(root_path)), whole_tree_(whole_tree) {}

  Result<SceneScan> run() {
    auto root = OpenFolder::open(root_path_);
    if (!root) return root.failure();
    directories_.push_back({dir_key(root_path_), {}});
    if (Status entered = enter(std::move(root).value(), "", 0, ""); !entered) return entered.failure();
    while (whole_tree_ && !levels_.empty()) {
      if (Status walked = step(); !walked) return walked.failure();
    }
    pair_leftover_skeletons();
    return finish();
  }

 private:
  struct Directory {
    std::string key;
    std::vector<SceneEntry> scenes;
  };
  // A folder on the path from the root, with what its subfolders need of it.
  struct Level {
    OpenFolder folder;
    std::vector<FolderEntry> listing;
    std::string name;  // in the folder above; "" for the root
    std::size_t directory;
    std::string stem_prefix;  // below its directory's key
    std::vector<std::string> atlases;
    std::optional<std::size_t> atlas_level;     // the nearest level with atlases: this or above
    std::optional<std::size_t> pairing_folder;  // once the pairing has it
    bool model3_json;                           // whether this folder or one above holds a ".model3.json"
    bool json;                                  // or any ".json"
    std::size_t next = 0;                       // the listing entry to look at next
  };
  struct LeftoverSkeleton {
    std::size_t directory;
    std::string stem_prefix;
    std::size_t depth;
  };

  Status enter(OpenFolder folder, std::string name, std::size_t directory, std::string stem_prefix) {
    auto listing = folder.read_entries();
    if (!listing) return listing.failure();
    if (Status charged = budget_.charge(folder.id(), listing.value().size()); !charged) return charged;
    // The page is given no hidden file and nothing in a hidden folder (file_roots.cpp): a scene
    // there could not be shown.
    std::erase_if(listing.value(), [](const FolderEntry& entry) { return entry.name.starts_with('.'); });
    FolderGrouping grouping = group_folder(listing.value(), stem_prefix);

    const Level* parent = levels_.empty() ? nullptr : &levels_.back();
    const bool model3_json = grouping.has_model3_json || (parent && parent->model3_json);
    const bool json = grouping.has_json || (parent && parent->json);
    std::optional<std::size_t> atlas_level = parent ? parent->atlas_level : std::nullopt;
    if (!grouping.atlases.empty()) atlas_level = levels_.size();
    note_mocs_without_description(grouping.scenes, directory, stem_prefix, model3_json, json);
    std::vector<SceneEntry>& scenes = directories_[directory].scenes;
    scenes.insert(scenes.end(), std::make_move_iterator(grouping.scenes.begin()),
                  std::make_move_iterator(grouping.scenes.end()));
    path_.enter(folder.id());
    levels_.push_back({std::move(folder), std::move(listing).value(), std::move(name), directory, stem_prefix,
                       std::move(grouping.atlases), atlas_level, std::nullopt, model3_json, json});
    if (!grouping.skeletons.empty()) {
      leftovers_.insert(leftovers_.end(), grouping.skeletons.size(), {directory, stem_prefix, levels_.size() - 1});
      pairing_.add_skeletons(pairing_folder(levels_.size() - 1), std::move(grouping.skeletons));
    }
    return ok_status();
  }

  // The pairing's folder for the level, given to it with the folders above
  // that hold atlases the first time a skeleton below them needs them.
  std::size_t pairing_folder(std::size_t level) {
    std::vector<std::size_t> unregistered;  // nearest first
    std::optional<std::size_t> at = level;
    for (; at && !levels_[*at].pairing_folder; at = *at == 0 ? std::nullopt : levels_[*at - 1].atlas_level)
      unregistered.push_back(*at);
    std::optional<std::size_t> above = at ? levels_[*at].pairing_folder : std::nullopt;
    for (auto each = unregistered.rbegin(); each != unregistered.rend(); ++each) {
      Level& folder = levels_[*each];
      folder.pairing_folder = pairing_.add_folder(path_of(*each), std::move(folder.atlases), above, *each);
      above = folder.pairing_folder;
    }
    return *levels_[level].pairing_folder;
  }

  // The path to open a level's folder by, made only for the few the pairing reads in.
  std::string path_of(std::size_t level) const {
    std::string path = root_path_;
    for (std::size_t below = 1; below <= level; ++below) path = join(path, levels_[below].name);
    return path;
  }

  // Where a folder lies below the scan's root: "" for the root, "a/b/".
  std::string below_root(std::size_t directory, const std::string& stem_prefix) const {
    return directories_[directory].key.substr(directories_.front().key.size()) + stem_prefix;
  }

  // Looks at the next entry of the deepest folder, entering it when it is a folder not on the path.
  Status step() {
    Level& level = levels_.back();
    if (level.next == level.listing.size()) {
      path_.leave();
      levels_.pop_back();
      return ok_status();
    }
    const FolderEntry& entry = level.listing[level.next++];
    if (entry.kind != EntryKind::folder) return ok_status();
    auto child = open_unless_on_path(level.folder, entry.name, path_);
    if (!child) return child.failure();
    if (!child.value()) return ok_status();
    const std::string shown = to_valid_utf8(entry.name);
    std::size_t directory = level.directory;
    std::string stem_prefix = level.stem_prefix + shown + '/';
    if (levels_.size() == 1) {  // a top-level subfolder: a directory of its own
      directory = directories_.size();
      directories_.push_back({dir_key(join(root_path_, entry.name)), {}});
      stem_prefix.clear();
    }
    return enter(std::move(*child.value()), entry.name, directory, std::move(stem_prefix));
  }

  // A moc's description is found when its scene opens (intake/live2d_description.hpp),
  // by content, in its folder or a folder above; where no file there could be one, it will not be.
  void note_mocs_without_description(const std::vector<SceneEntry>& scenes, std::size_t directory,
                                     const std::string& stem_prefix, bool model3_json, bool json) {
    for (const SceneEntry& scene : scenes) {
      if (scene.size() != 2) continue;  // a Spine scene
      const bool moc3 = to_lower_utf8(scene[1]).value_or("").find(".moc3") != std::string::npos;
      if (moc3 ? model3_json : json) continue;
      scan_.mocs.push_back({below_root(directory, stem_prefix) + scene[0].substr(stem_prefix.size()) + scene[1],
                            std::string("no ") + (moc3 ? ".model3.json" : ".json") + " " + where(levels_.size())});
    }
  }

  void pair_leftover_skeletons() {
    const std::vector<Pairing> pairings = pairing_.finish();
    for (std::size_t i = 0; i < pairings.size(); ++i) {
      const Pairing& pairing = pairings[i];
      const LeftoverSkeleton& leftover = leftovers_[i];
      const std::string& name = pairing.file;
      switch (pairing.outcome) {
        case PairingOutcome::paired: {
          SkeletonName split = split_skeleton_name(name);
          directories_[leftover.directory].scenes.push_back(
              {leftover.stem_prefix + split.stem, std::move(split.extension), pairing.atlas});
          break;
        }
        case PairingOutcome::no_atlas:
          scan_.skeletons.push_back(
              {below_root(leftover.directory, leftover.stem_prefix) + name, "no atlas " + where(leftover.depth)});
          break;
        case PairingOutcome::no_atlas_holds_its_regions:
          scan_.skeletons.push_back({below_root(leftover.directory, leftover.stem_prefix) + name,
                                     "no atlas " + where(leftover.depth) + " holds its regions"});
          break;
        case PairingOutcome::not_a_skeleton:
          break;
      }
    }
  }

  SceneScan finish() {
    for (Directory& directory : directories_) {
      if (directory.scenes.empty()) continue;
      sort_by_stem(directory.scenes);
      scan_.scenes[directory.key] = std::move(directory.scenes);
    }
    const auto by_path = [](const PassedOver& a, const PassedOver& b) { return a.path < b.path; };
    std::sort(scan_.skeletons.begin(), scan_.skeletons.end(), by_path);
    std::sort(scan_.mocs.begin(), scan_.mocs.end(), by_path);
    return std::move(scan_);
  }

  const std::string root_path_;
  const bool whole_tree_;
  OpenPath path_;
  RelistBudget budget_;
  std::vector<Level> levels_;
  std::vector<Directory> directories_;
  ContentPairing pairing_;
  std::vector<LeftoverSkeleton> leftovers_;  // in the order the pairing was given them
  SceneScan scan_;
};

// A tree of thousands passed over must not write a log line of megabytes.
constexpr std::size_t kMaxListedPassedOver = 50;

std::string listed(const std::vector<PassedOver>& files) {
  std::string text;
  const std::size_t shown = std::min(files.size(), kMaxListedPassedOver);
  for (std::size_t i = 0; i < shown; ++i) text += (i == 0 ? "" : ", ") + files[i].path + " (" + files[i].reason + ")";
  if (shown < files.size()) text += ", and " + std::to_string(files.size() - shown) + " more";
  return text;
}

nlohmann::json to_json(const std::vector<PassedOver>& files) {
  nlohmann::json list = nlohmann::json::array();
  for (const PassedOver& file : files) list.push_back({{"path", file.path}, {"reason", file.reason}});
  return list;
}

}  // namespace

Result<SceneScan> scan_tree(const std::string& folder_path) {
  struct stat root_stat;
  if (stat(folder_path.c_str(), &root_stat) != 0 || !S_ISDIR(root_stat.st_mode)) return SceneScan{};
  return TreeScan(folder_path, true).run();
}

Result<SceneScan> scan_folder(const std::string& folder_path) { return TreeScan(folder_path, false).run(); }

void report_passed_over(const std::string& root, const SceneScan& scan, EventSink& events) {
  if (scan.skeletons.empty() && scan.mocs.empty()) return;
  const std::string shown = to_valid_utf8(root);
  if (!scan.skeletons.empty())
    log_line("scan " + shown + ": Spine skeletons left out, without a usable atlas (" +
             std::to_string(scan.skeletons.size()) + "): " + listed(scan.skeletons));
  if (!scan.mocs.empty())
    log_line("scan " + shown + ": Live2D mocs without a description (" + std::to_string(scan.mocs.size()) +
             "): " + listed(scan.mocs));
  events.emit("passed_over", {{"root", shown}, {"skeletons", to_json(scan.skeletons)}, {"mocs", to_json(scan.mocs)}});
}

Result<DirFiles> get_subdir_files(const std::string& folder_path, EventSink& events) {
  auto scan = scan_tree(folder_path);
  if (scan) report_passed_over(folder_path, scan.value(), events);
  events.emit("progress", false);
  if (!scan) return scan.failure();
  return std::move(scan.value().scenes);
}

nlohmann::json to_json(const DirFiles& dir_files) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, scenes] : dir_files) object[key] = scenes;
  return object;
}

}  // namespace torvane

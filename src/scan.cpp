#include "scan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "folder_listing.hpp"
#include "scene_grouping.hpp"
#include "unicode.hpp"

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

// Calls `walk`(name, folder) for each subfolder of `folder` in listing order,
// links followed, except those that would close a cycle. A subfolder that
// cannot be opened fails the walk.
template <typename Walk>
Status walk_subfolders(const OpenFolder& folder, const std::vector<FolderEntry>& listing, OpenPath& path, Walk walk) {
  path.enter(folder.id());
  for (const FolderEntry& entry : listing) {
    if (entry.kind != EntryKind::folder) continue;
    auto child = folder.open_child(entry.name);
    if (!child) return Error{child.error()};
    if (path.holds(child.value().id())) continue;
    if (Status walked = walk(entry.name, std::move(child.value())); !walked) return walked;
  }
  path.leave();
  return ok_status();
}

// Appends the scenes of `folder` and of every folder below it, in walk order;
// the caller sorts once, which gives the same order as sorting stably at
// every level.
Status gather_tree_scenes(OpenFolder folder, const std::string& stem_prefix, OpenPath& path, RelistBudget& budget,
                          std::vector<SceneEntry>& scenes) {
  auto listing = folder.read_entries();
  if (!listing) return Error{listing.error()};
  if (Status charged = budget.charge(folder.id(), listing.value().size()); !charged) return charged;
  std::vector<SceneEntry> own = find_dir_scenes(listing.value(), stem_prefix);
  scenes.insert(scenes.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  return walk_subfolders(folder, listing.value(), path, [&](const std::string& name, OpenFolder child) {
    return gather_tree_scenes(std::move(child), stem_prefix + to_valid_utf8(name) + '/', path, budget, scenes);
  });
}

// The scenes of a top-level subfolder's whole tree; stems are relative to it.
Result<std::vector<SceneEntry>> collect_tree_scenes(OpenFolder folder, OpenPath& path, RelistBudget& budget) {
  std::vector<SceneEntry> scenes;
  if (auto walked = gather_tree_scenes(std::move(folder), "", path, budget, scenes); !walked) return Error{walked.error()};
  sort_by_stem(scenes);
  return scenes;
}

Result<DirFiles> scan_tree(const std::string& root_path) {
  struct stat root_stat;
  if (stat(root_path.c_str(), &root_stat) != 0 || !S_ISDIR(root_stat.st_mode)) return DirFiles{};

  auto root = OpenFolder::open(root_path);
  if (!root) return Error{root.error()};
  auto listing = root.value().read_entries();
  if (!listing) return Error{listing.error()};

  DirFiles dir_files;
  if (auto own = find_dir_scenes(listing.value(), ""); !own.empty()) dir_files[dir_key(root_path)] = std::move(own);

  OpenPath path;
  RelistBudget budget;  // the root stays on the path, so it is never walked again
  Status walked = walk_subfolders(root.value(), listing.value(), path, [&](const std::string& name, OpenFolder child) {
    auto scenes = collect_tree_scenes(std::move(child), path, budget);
    if (!scenes) return Status(Error{scenes.error()});
    if (!scenes.value().empty()) dir_files[dir_key(join(root_path, name))] = std::move(scenes.value());
    return ok_status();
  });
  if (!walked) return Error{walked.error()};
  return dir_files;
}

}  // namespace

Result<DirFiles> get_subdir_files(const std::string& folder_path, EventSink& events) {
  auto dir_files = scan_tree(folder_path);
  events.emit("progress", false);
  return dir_files;
}

nlohmann::json to_json(const DirFiles& dir_files) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, scenes] : dir_files) object[key] = scenes;
  return object;
}

}  // namespace torvane

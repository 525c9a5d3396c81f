#include "intake/scan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "intake/folder_listing.hpp"
#include "intake/scene_grouping.hpp"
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

// The scenes of a top-level subfolder's whole tree; stems are relative to it.
// The walk keeps its folders on a stack of its own, not the call stack, so
// that however deep a tree is (an archive of a few kilobytes can hold tens of
// thousands of levels) it cannot overflow the thread's stack. Scenes are
// appended in walk order and sorted once, which gives the same order as
// sorting stably at every level.
Result<std::vector<SceneEntry>> collect_tree_scenes(OpenFolder top, OpenPath& path, RelistBudget& budget) {
  struct Level {
    OpenFolder folder;
    std::vector<FolderEntry> listing;
    std::string stem_prefix;
    std::size_t next = 0;  // the listing entry to look at next
  };
  std::vector<SceneEntry> scenes;
  std::vector<Level> levels;
  auto enter = [&](OpenFolder folder, std::string stem_prefix) -> Status {
    auto listing = folder.read_entries();
    if (!listing) return listing.failure();
    if (Status charged = budget.charge(folder.id(), listing.value().size()); !charged) return charged;
    std::vector<SceneEntry> own = find_dir_scenes(listing.value(), stem_prefix);
    scenes.insert(scenes.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    path.enter(folder.id());
    levels.push_back({std::move(folder), std::move(listing).value(), std::move(stem_prefix)});
    return ok_status();
  };

  if (Status entered = enter(std::move(top), ""); !entered) return entered.failure();
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.listing.size()) {
      path.leave();
      levels.pop_back();
      continue;
    }
    const FolderEntry& entry = level.listing[level.next++];
    if (entry.kind != EntryKind::folder) continue;
    auto child = open_unless_on_path(level.folder, entry.name, path);
    if (!child) return child.failure();
    if (!child.value()) continue;
    std::string stem_prefix = level.stem_prefix + to_valid_utf8(entry.name) + '/';
    if (Status entered = enter(std::move(*child.value()), std::move(stem_prefix)); !entered) return entered.failure();
  }
  sort_by_stem(scenes);
  return scenes;
}

Result<DirFiles> scan_tree(const std::string& root_path) {
  struct stat root_stat;
  if (stat(root_path.c_str(), &root_stat) != 0 || !S_ISDIR(root_stat.st_mode)) return DirFiles{};

  auto root = OpenFolder::open(root_path);
  if (!root) return root.failure();
  auto listing = root.value().read_entries();
  if (!listing) return listing.failure();

  DirFiles dir_files;
  if (auto own = find_dir_scenes(listing.value(), ""); !own.empty()) dir_files[dir_key(root_path)] = std::move(own);

  OpenPath path;
  path.enter(root.value().id());  // the root stays on the path, so it is never walked again
  RelistBudget budget;
  for (const FolderEntry& entry : listing.value()) {
    if (entry.kind != EntryKind::folder) continue;
    auto child = open_unless_on_path(root.value(), entry.name, path);
    if (!child) return child.failure();
    if (!child.value()) continue;
    auto scenes = collect_tree_scenes(std::move(*child.value()), path, budget);
    if (!scenes) return scenes.failure();
    if (!scenes.value().empty()) dir_files[dir_key(join(root_path, entry.name))] = std::move(scenes.value());
  }
  return dir_files;
}

}  // namespace

Result<DirFiles> get_subdir_files(const std::string& folder_path, EventSink& events) {
  auto dir_files = scan_tree(folder_path);
  events.emit("progress", false);
  return dir_files;
}

Result<DirFiles> get_folder_scenes(const std::string& folder_path) {
  auto folder = OpenFolder::open(folder_path);
  if (!folder) return folder.failure();
  auto listing = folder.value().read_entries();
  if (!listing) return listing.failure();
  DirFiles dir_files;
  if (auto scenes = find_dir_scenes(listing.value(), ""); !scenes.empty())
    dir_files[dir_key(folder_path)] = std::move(scenes);
  return dir_files;
}

nlohmann::json to_json(const DirFiles& dir_files) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, scenes] : dir_files) object[key] = scenes;
  return object;
}

}  // namespace torvane

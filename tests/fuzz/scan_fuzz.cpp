// The scan on folder trees built from the input: folders, files (empty, or
// with bytes of their own, which the pairing by content reads), FIFOs, and
// links to files, to folders (up the tree too, closing cycles), to other
// links, to themselves and to nothing, with names of any bytes a name can hold.
//
// The input is a list of records: three bytes (kind, parent, target) and then
// the entry's name, which runs to the next "/" or NUL or to the end; a file
// with bytes has them next, after two bytes of their length (little-endian).
// Records that the file system refuses ("." or "..", a name taken, a name too
// long) are skipped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "../cpp/recording_sink.hpp"
#include "fuzz_temp_dir.hpp"
#include "intake/scan.hpp"
#include "intake/scene_grouping.hpp"
#include "platform/unicode.hpp"

namespace {

namespace fs = std::filesystem;
using torvane::fuzz::fail;

// Enough for a tree whose links make the scan give up (see RelistBudget in
// the scan); larger trees only make each run slower.
constexpr std::size_t max_records = 64;
constexpr std::uint8_t kinds = 6;
constexpr std::uint8_t file_with_bytes = 5;

class TreeBuilder {
 public:
  explicit TreeBuilder(const fs::path& root) : folders_{root}, entries_{root} {}

  void add(std::uint8_t kind, std::uint8_t parent_index, std::uint8_t target_index, const std::string& name,
           std::string_view bytes) {
    const fs::path& parent = folders_[parent_index % folders_.size()];
    const fs::path path = parent / name;
    const fs::path& target = entries_[target_index % entries_.size()];
    // The high bit of the target byte picks an absolute or a relative link.
    const fs::path link_text = (target_index & 0x80) ? target : target.lexically_relative(parent);
    bool made = false;
    switch (kind % kinds) {
      case 0:
        made = mkdir(path.c_str(), 0755) == 0;
        if (made) folders_.push_back(path);
        break;
      case 1: {
        const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        made = fd >= 0;
        if (made) close(fd);
        break;
      }
      case 2:
        made = symlink(link_text.c_str(), path.c_str()) == 0;
        break;
      case 3:  // dangling: to a name that does not exist, or to itself
        made = symlink((target_index & 1) ? name.c_str() : "missing", path.c_str()) == 0;
        break;
      case 4:
        made = mkfifo(path.c_str(), 0644) == 0;
        break;
      case file_with_bytes: {
        const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        made = fd >= 0;
        if (made && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fail("short write");
        if (made) close(fd);
        break;
      }
    }
    if (!made) return;
    entries_.push_back(path);
    if (torvane::to_valid_utf8(name) != name) all_names_valid_ = false;
  }

  bool all_names_valid() const { return all_names_valid_; }

 private:
  std::vector<fs::path> folders_;
  std::vector<fs::path> entries_;
  bool all_names_valid_ = true;
};

void build_tree(std::string_view input, TreeBuilder& tree) {
  std::size_t at = 0;
  for (std::size_t record = 0; record < max_records && at + 3 <= input.size(); ++record) {
    const auto kind = static_cast<std::uint8_t>(input[at]);
    const auto parent = static_cast<std::uint8_t>(input[at + 1]);
    const auto target = static_cast<std::uint8_t>(input[at + 2]);
    at += 3;
    const std::size_t end = std::min(input.find_first_of(std::string_view("/\0", 2), at), input.size());
    const std::string name(input.substr(at, end - at));
    at = end + 1;
    std::string_view bytes;
    if (kind % kinds == file_with_bytes && at + 2 <= input.size()) {
      const std::size_t length = static_cast<std::uint8_t>(input[at]) | static_cast<std::uint8_t>(input[at + 1]) << 8;
      bytes = input.substr(at + 2, length);
      at += 2 + bytes.size();
    }
    if (!name.empty()) tree.add(kind, parent, target, name, bytes);
  }
}

bool is_regular_file(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// What every scan of a readable tree must give: one "progress" false, last,
// success unless links repeat folders without end, keys below the root that
// end in "/", text that is valid UTF-8 and, where every name was, entries
// that name the model files on disk, and the atlas where an entry names its path.
void check_scan(const std::string& root, bool names_valid) {
  torvane::testing::RecordingSink sink;
  auto result = torvane::get_subdir_files(root, sink);
  std::vector<torvane::testing::RecordedEvent> events = sink.events();
  if (!events.empty() && events.front().name == "passed_over") events.erase(events.begin());
  if (events != std::vector<torvane::testing::RecordedEvent>{{"progress", false}})
    fail("the scan did not emit exactly one progress false, after at most one report");
  if (!result) {
    if (result.error().starts_with("Too many folders reached through links")) return;
    fail("the scan of a readable tree failed: " + result.error());
  }
  (void)torvane::to_json(result.value()).dump();  // throws on text that is not UTF-8
  for (const auto& [key, scenes] : result.value()) {
    if (!key.starts_with(root + "/") || !key.ends_with('/')) fail("key outside the root: " + key);
    for (const torvane::SceneEntry& scene : scenes) {
      if (scene.size() < 2) fail("scene entry with fewer than two strings under " + key);
      // Stem and extension come from the model file's own name.
      if (!names_valid) continue;
      // An atlas named by its path is one the pairing read; one named by its
      // extension may differ from the skeleton's stem in case.
      const std::vector<std::string> files = torvane::scene_file_names(scene);
      const bool atlas_path = scene.size() > 2 && torvane::names_atlas_path(scene[2]);
      for (std::size_t i = 0; i < (atlas_path ? 2 : 1); ++i) {
        if (!is_regular_file(key + files[i])) fail("scene names no file: " + key + files[i]);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const torvane::fuzz::FuzzTempDir base("scan");
  const fs::path root = base.path() / "tree";
  if (mkdir(root.c_str(), 0755) != 0) fail("cannot create " + root.string());
  TreeBuilder tree(root);
  build_tree(std::string_view(reinterpret_cast<const char*>(data), size), tree);
  check_scan(root.string(), tree.all_names_valid());
  std::error_code error;
  fs::remove_all(root, error);
  if (error) fail("cannot remove " + root.string() + ": " + error.message());
  return 0;
}

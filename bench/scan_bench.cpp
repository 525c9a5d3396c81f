// Scan time against a bare recursive listing of the same trees, with the same
// system calls (names and types only). The ratio is the figure: it does not
// depend on the machine's speed the way times do.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "intake/scan.hpp"

namespace fs = std::filesystem;

namespace {

class NullSink : public torvane::EventSink {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
};

void touch(const fs::path& path) { std::ofstream(path).put('x'); }

// 10,420 folders (20 × 20 × 25 below the root), 100,000 files in the leaves:
// per leaf one Spine scene with a background layer, one Live2D model and
// files that are neither.
void make_big_tree(const fs::path& root) {
  for (int top = 0; top < 20; ++top) {
    for (int mid = 0; mid < 20; ++mid) {
      for (int leaf = 0; leaf < 25; ++leaf) {
        const fs::path folder =
            root / ("pack" + std::to_string(top)) / ("set" + std::to_string(mid)) / ("model" + std::to_string(leaf));
        fs::create_directories(folder);
        const std::string k = std::to_string(leaf);
        for (const std::string& name :
             {"hero" + k + ".atlas", "hero" + k + ".skel", "hero" + k + ".png", "hero" + k + "_bg.atlas",
              "hero" + k + "_bg.skel", "haru" + k + ".moc3", "haru" + k + ".model3.json", "haru" + k + ".physics3.json",
              std::string("notes.txt"), std::string("cover.jpg")}) {
          touch(folder / name);
        }
      }
    }
  }
}

// One folder of 4 × `bases` files: atlas, skeleton, page and a layer per base.
// Bases are numbered, so many share prefixes (s1, s12, s123).
void make_flat_folder(const fs::path& folder, int bases) {
  fs::create_directories(folder);
  for (int i = 0; i < bases; ++i) {
    const std::string base = "s" + std::to_string(i);
    for (const char* tail : {".atlas", ".skel", ".png", "_bg.skel"}) touch(folder / (base + tail));
  }
}

// The baseline: every folder listed once, each entry's name kept and its type
// read as the scan reads it; nothing else.
std::size_t list_recursively(int folder_fd) {
  DIR* dir = fdopendir(folder_fd);
  if (dir == nullptr) std::abort();
  std::vector<std::pair<std::string, bool>> entries;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat target;
      is_folder = fstatat(dirfd(dir), entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    entries.emplace_back(name, is_folder);
  }
  std::size_t count = entries.size();
  for (const auto& [name, is_folder] : entries) {
    if (is_folder) count += list_recursively(openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  closedir(dir);
  return count;
}

std::size_t bare_listing(const fs::path& root) {
  return list_recursively(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::size_t scan_scenes(const fs::path& root) {
  NullSink sink;
  auto dir_files = torvane::get_subdir_files(root.string(), sink);
  if (!dir_files) {
    std::fprintf(stderr, "scan failed: %s\n", dir_files.error().c_str());
    std::exit(1);
  }
  std::size_t scenes = 0;
  for (const auto& [key, entries] : dir_files.value()) scenes += entries.size();
  return scenes;
}

template <typename Work>
double milliseconds(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Rounds alternate between the two, so that both see the same cache and load.
void compare(const char* label, const fs::path& root, int rounds) {
  const std::size_t entries = bare_listing(root);
  const std::size_t scenes = scan_scenes(root);
  std::vector<double> listing_ms, scan_ms;
  for (int round = 0; round < rounds; ++round) {
    listing_ms.push_back(milliseconds([&] { bare_listing(root); }));
    scan_ms.push_back(milliseconds([&] { scan_scenes(root); }));
  }
  const double listing = median(listing_ms), scan = median(scan_ms);
  std::printf("%-34s %8zu %7zu %11.1f %9.1f %7.2f\n", label, entries, scenes, listing, scan, scan / listing);
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "torvane-scan-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path base = pattern;
  std::printf("building trees in %s ...\n", base.c_str());
  make_big_tree(base / "big");
  make_flat_folder(base / "flat5k", 1250);
  make_flat_folder(base / "flat20k", 5000);

  std::printf("%-34s %8s %7s %11s %9s %7s\n", "tree", "entries", "scenes", "listing ms", "scan ms", "ratio");
  compare("big: 100,000 files, 10,420 folders", base / "big", 9);
  compare("flat: 5,000 files, 1,250 atlases", base / "flat5k", 21);
  compare("flat: 20,000 files, 5,000 atlases", base / "flat20k", 21);
  fs::remove_all(base);
}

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

// A JSON skeleton as exporters write it, of about 38 KB: 16 bones and slots,
// a region attachment each, and an animation keying every bone 30 times.
std::string skeleton_json(const std::string& name) {
  std::string bones = R"({"name": "root"})", slots, attachments, timelines;
  for (int i = 0; i < 16; ++i) {
    const std::string bone = name + "-part" + std::to_string(i);
    bones += R"(, {"name": ")" + bone + R"(", "parent": "root", "length": 42.5, "x": 12.25, "y": -3.5})";
    slots += std::string(i == 0 ? "" : ", ") + R"({"name": ")" + bone + R"(", "bone": ")" + bone +
             R"(", "attachment": ")" + bone + R"("})";
    attachments += std::string(i == 0 ? "" : ", ") + '"' + bone + R"(": {")" + bone +
                   R"(": {"x": 1.5, "y": -2.25, "rotation": 90, "width": 64, "height": 48}})";
    std::string keys;
    for (int k = 0; k < 30; ++k)
      keys += std::string(k == 0 ? "" : ", ") + R"({"time": )" + std::to_string(k / 30.0) + R"(, "value": )" +
              std::to_string(k * 3.5) + R"(, "curve": [0.25, 0, 0.75, 1]})";
    timelines += std::string(i == 0 ? "" : ", ") + '"' + bone + R"(": {"rotate": [)" + keys + "]}";
  }
  return R"({"skeleton": {"hash": "svidebPqqeg", "spine": "4.2.22", "x": -100, "y": -100, "width": 200, "height": 200},)"
         R"( "bones": [)" +
         bones + R"(], "slots": [)" + slots + R"(], "skins": [{"name": "default", "attachments": {)" + attachments +
         R"(}}], "animations": {"spin": {"bones": {)" + timelines + "}}}}";
}

// An atlas of one page with the regions of these skeletons (skeleton_json's).
std::string atlas_of(const std::vector<std::string>& skeletons) {
  std::string text = "symbols.png\n\tsize: 2048, 2048\n\tfilter: Linear, Linear\n";
  for (const std::string& name : skeletons) {
    for (int i = 0; i < 16; ++i) text += name + "-part" + std::to_string(i) + "\n\tbounds: 2, 2, 64, 48\n";
  }
  return text;
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// 5,000 JSON skeletons that no atlas is named after, as game studios export
// them: 50 packs of 20 games, each game five symbols sharing symbols.atlas,
// with its page and a preview. One game in twenty also has ui.atlas beside
// it, and one in twenty keeps its atlas in the pack's folder above: there the
// pairing reads names, elsewhere only headers. (Of the skeletons a public
// collection of such exports did not list by name, nine in ten sat in a folder
// with one atlas.)
void make_shared_atlas_tree(const fs::path& root) {
  for (int pack = 0; pack < 50; ++pack) {
    const fs::path pack_folder = root / ("pack" + std::to_string(pack));
    std::vector<std::string> in_pack_atlas;
    for (int game = 0; game < 20; ++game) {
      const fs::path folder = pack_folder / ("game" + std::to_string(game));
      fs::create_directories(folder);
      std::vector<std::string> symbols;
      for (const char* symbol : {"wild", "scatter", "bonus", "cherry", "seven"}) {
        symbols.push_back(std::string(symbol) + std::to_string(game));
        write_text(folder / (symbols.back() + ".json"), skeleton_json(symbols.back()));
      }
      touch(folder / "preview.png");
      if (game % 20 == 13) {
        in_pack_atlas.insert(in_pack_atlas.end(), symbols.begin(), symbols.end());
        continue;
      }
      write_text(folder / "symbols.atlas", atlas_of(symbols));
      touch(folder / "symbols.png");
      if (game % 20 == 7) write_text(folder / "ui.atlas", atlas_of({"ui"}));
    }
    write_text(pack_folder / "symbols.atlas", atlas_of(in_pack_atlas));
    touch(pack_folder / "symbols.png");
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
  make_shared_atlas_tree(base / "shared");

  std::printf("%-34s %8s %7s %11s %9s %7s\n", "tree", "entries", "scenes", "listing ms", "scan ms", "ratio");
  compare("big: 100,000 files, 10,420 folders", base / "big", 9);
  compare("flat: 5,000 files, 1,250 atlases", base / "flat5k", 21);
  compare("flat: 20,000 files, 5,000 atlases", base / "flat20k", 21);
  compare("shared atlases: 5,000 skeletons", base / "shared", 21);
  fs::remove_all(base);
}

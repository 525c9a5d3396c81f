// Extraction time against bsdtar and 7-Zip's own tool on the same archives, in
// the same run: about 2,000 files and 300 MB, half incompressible page images,
// half JSON text, as ZIP Deflate, 7z LZMA2 solid and 7z LZMA2 in several
// blocks. Ratios below 1 mean we are faster. Each table is measured with the
// process limited to that many cores; the tools inherit the same limit.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "archive/extract.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kFilesPerKind = 1000;
constexpr std::size_t kFileSize = 150 * 1024;
constexpr int kRounds = 3;

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string page_image(std::mt19937_64& random) {
  std::string bytes(kFileSize, '\0');
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t word = random();
    std::copy_n(reinterpret_cast<const char*>(&word), 8, bytes.data() + i);
  }
  return bytes;
}

std::string skeleton_json(std::mt19937_64& random) {
  std::string text = "{\"skeleton\": {\"spine\": \"4.1.23\"}, \"bones\": [\n";
  while (text.size() < kFileSize) {
    text += "{\"name\": \"bone_" + std::to_string(random() % 4000) + "\", \"parent\": \"bone_" +
            std::to_string(random() % 4000) + "\", \"length\": " + std::to_string(random() % 100000 / 100.0) +
            ", \"rotation\": " + std::to_string(static_cast<int>(random() % 36000) - 18000) +
            ", \"x\": " + std::to_string(random() % 20000 / 10.0) + "},\n";
  }
  text.resize(kFileSize);
  return text;
}

// 20 model folders of 50 pages and 50 skeletons each.
void make_source(const fs::path& root) {
  std::mt19937_64 random(42);
  for (int i = 0; i < kFilesPerKind; ++i) {
    const fs::path folder = root / ("model" + std::to_string(i / 50));
    write_file(folder / ("page" + std::to_string(i) + ".png"), page_image(random));
    write_file(folder / ("skeleton" + std::to_string(i) + ".json"), skeleton_json(random));
  }
}

void run_or_die(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Contender {
  const char* name;
  std::function<void(const fs::path& archive, const fs::path& out)> extract;
};

// Median of alternating rounds, each into a fresh folder, flushed to disk in between.
std::vector<double> time_contenders(const fs::path& archive, const fs::path& scratch,
                                    const std::vector<Contender>& contenders) {
  std::vector<std::vector<double>> times(contenders.size());
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      const fs::path out = scratch / "out";
      fs::remove_all(out);
      fs::create_directories(out);
      run_or_die("sync");
      times[i].push_back(seconds_of([&] { contenders[i].extract(archive, out); }));
    }
  }
  std::vector<double> medians;
  for (auto& t : times) medians.push_back(median(t));
  return medians;
}

}  // namespace

int main() {
  cpu_set_t allowed;
  sched_getaffinity(0, sizeof allowed, &allowed);
  const int cores = CPU_COUNT(&allowed);

  const fs::path root = fs::temp_directory_path() / "torvane-extract-bench";
  fs::remove_all(root);
  const fs::path source = root / "source";
  std::printf("building %d files of %zu KiB ...\n", 2 * kFilesPerKind, kFileSize / 1024);
  make_source(source);
  const fs::path zip = root / "deflate.zip", solid = root / "solid.7z", blocks = root / "blocks.7z";
  run_or_die("cd " + quoted(source) + " && 7zz a -bd -y -tzip -mm=Deflate -mx=5 " + quoted(zip) + " .");
  run_or_die("cd " + quoted(source) + " && 7zz a -bd -y -t7z -m0=LZMA2 -mx=5 -ms=on " + quoted(solid) + " .");
  run_or_die("cd " + quoted(source) + " && 7zz a -bd -y -t7z -m0=LZMA2 -mx=5 -ms=32m " + quoted(blocks) + " .");

  const Contender ours_zip{"ours", [](const fs::path& a, const fs::path& out) {
                             if (!torvane::extract_archive(a, out, torvane::ArchiveKind::zip)) std::exit(1);
                           }};
  const Contender ours_7z{"ours", [](const fs::path& a, const fs::path& out) {
                            if (!torvane::extract_archive(a, out, torvane::ArchiveKind::seven_zip)) std::exit(1);
                          }};
  const Contender bsdtar{"bsdtar -xf", [](const fs::path& a, const fs::path& out) {
                           run_or_die("bsdtar -xf " + quoted(a) + " -C " + quoted(out));
                         }};
  const Contender seven_zip{"7zz x", [](const fs::path& a, const fs::path& out) {
                              run_or_die("7zz x -bd -y -o" + quoted(out) + " " + quoted(a));
                            }};

  std::vector<int> allowed_cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) allowed_cpus.push_back(cpu);
  for (int limit : {2, 4, cores}) {
    if (limit > cores) continue;
    cpu_set_t subset;
    CPU_ZERO(&subset);
    for (int i = 0; i < limit; ++i) CPU_SET(allowed_cpus[i], &subset);
    sched_setaffinity(0, sizeof subset, &subset);
    std::printf("\ncores: %d\n", limit);
    std::printf("%-18s %10s %12s %10s %14s %12s\n", "archive", "ours s", "bsdtar s", "7zz s", "ours/bsdtar", "ours/7zz");
    for (const auto& [label, archive, ours] :
         {std::tuple{"ZIP Deflate", zip, ours_zip}, std::tuple{"7z LZMA2 solid", solid, ours_7z},
          std::tuple{"7z LZMA2 blocks", blocks, ours_7z}}) {
      const std::vector<double> t = time_contenders(archive, root, {ours, bsdtar, seven_zip});
      std::printf("%-18s %10.3f %12.3f %10.3f %14.2f %12.2f\n", label, t[0], t[1], t[2], t[0] / t[1], t[0] / t[2]);
      std::fflush(stdout);
    }
  }
  fs::remove_all(root);
  return 0;
}

// Opening an archive against extracting it with bsdtar, and with 7-Zip's own
// tool for 7z, on the same archives in the same run:
//   - about 2,000 files and 300 MB, half incompressible page images, half
//     JSON text, as ZIP Deflate, 7z LZMA2 solid as 7-Zip writes it by default
//     (several threads, so the one stream restarts its dictionary every 128
//     MiB), 7z LZMA2 in 32 MB blocks (11 blocks) and in 2,000 blocks (one per
//     file);
//   - 50,000 files of 2 KB as ZIP Deflate;
//   - 1,000,000 empty files as ZIP.
// Whole processes, clean-up included: ours is `torvane --scan ARCHIVE`, which
// extracts into its temporary folder, scans it and deletes it; theirs are
// `bsdtar -x` and `7zz x`, each followed by `rm -rf` of what it wrote. So each
// one's CPU time and peak memory are its own. Each round starts after a sync,
// contenders alternating. Each table limits the benchmark to that many cores,
// which every contender inherits. Ratios below 1 mean we are faster.
//
//   extract_bench TORVANE [LABEL-PART ...]   (only the archives whose label holds one)
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 3;
constexpr int kFilesPerKind = 1000;
constexpr std::size_t kFileSize = 150 * 1024;
constexpr int kSmallFiles = 50000;
constexpr std::size_t kSmallFileSize = 2048;
constexpr int kEmptyEntries = 1000000;

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string page_image(std::mt19937_64& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t word = random();
    std::copy_n(reinterpret_cast<const char*>(&word), 8, bytes.data() + i);
  }
  return bytes;
}

std::string skeleton_json(std::mt19937_64& random, std::size_t size) {
  std::string text = "{\"skeleton\": {\"spine\": \"4.1.23\"}, \"bones\": [\n";
  while (text.size() < size) {
    text += "{\"name\": \"bone_" + std::to_string(random() % 4000) + "\", \"parent\": \"bone_" +
            std::to_string(random() % 4000) + "\", \"length\": " + std::to_string(random() % 100000 / 100.0) +
            ", \"rotation\": " + std::to_string(static_cast<int>(random() % 36000) - 18000) +
            ", \"x\": " + std::to_string(random() % 20000 / 10.0) + "},\n";
  }
  text.resize(size);
  return text;
}

// 20 model folders of 50 pages and 50 skeletons each.
void make_models(const fs::path& root) {
  std::mt19937_64 random(42);
  for (int i = 0; i < kFilesPerKind; ++i) {
    const fs::path folder = root / ("model" + std::to_string(i / 50));
    write_file(folder / ("page" + std::to_string(i) + ".png"), page_image(random, kFileSize));
    write_file(folder / ("skeleton" + std::to_string(i) + ".json"), skeleton_json(random, kFileSize));
  }
}

// 500 folders of 100 small JSON files.
void make_small_files(const fs::path& root) {
  std::mt19937_64 random(7);
  for (int i = 0; i < kSmallFiles; ++i)
    write_file(root / ("m" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".json"),
               skeleton_json(random, kSmallFileSize));
}

void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}

// A million empty files in 1,000 folders, written directly: no tool makes such
// an archive without a million files on disk first. Stored, UTF-8 names, Unix
// mode, ZIP64 end records for the entry count.
void write_empty_entries_zip(const fs::path& path) {
  std::string file, directory;
  for (int i = 0; i < kEmptyEntries; ++i) {
    const std::string name = "d" + std::to_string(i / 1000) + "/f" + std::to_string(i);
    const std::uint64_t offset = file.size();
    for (auto [value, bytes] : {std::pair<std::uint64_t, int>{0x04034b50, 4},
                                {20, 2},
                                {0x0800, 2},
                                {0, 2},
                                {0x00210000, 4},
                                {0, 4},
                                {0, 4},
                                {0, 4},
                                {name.size(), 2},
                                {0, 2}})
      put(file, value, bytes);
    file += name;
    for (auto [value, bytes] : {std::pair<std::uint64_t, int>{0x02014b50, 4},
                                {0x031e, 2},
                                {20, 2},
                                {0x0800, 2},
                                {0, 2},
                                {0x00210000, 4},
                                {0, 4},
                                {0, 4},
                                {0, 4},
                                {name.size(), 2},
                                {0, 2},
                                {0, 2},
                                {0, 2},
                                {0, 2},
                                {std::uint64_t{0100644} << 16, 4},
                                {offset, 4}})
      put(directory, value, bytes);
    directory += name;
  }
  const std::uint64_t directory_offset = file.size();
  file += directory;
  const std::uint64_t zip64_end = file.size();
  for (auto [value, bytes] : {std::pair<std::uint64_t, int>{0x06064b50, 4},
                              {44, 8},
                              {45, 2},
                              {45, 2},
                              {0, 4},
                              {0, 4},
                              {kEmptyEntries, 8},
                              {kEmptyEntries, 8},
                              {directory.size(), 8},
                              {directory_offset, 8},
                              {0x07064b50, 4},
                              {0, 4},
                              {zip64_end, 8},
                              {1, 4},
                              {0x06054b50, 4},
                              {0, 2},
                              {0, 2},
                              {0xffff, 2},
                              {0xffff, 2},
                              {directory.size(), 4},
                              {directory_offset, 4},
                              {0, 2}})
    put(file, value, bytes);
  write_file(path, file);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void run_or_die(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

struct Run {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds
  long rss_kb = 0;  // peak
};

// Runs `body` in a child process; its wall time, CPU time and peak memory.
Run in_child(const std::function<void()>& body) {
  std::fflush(stdout);  // or a child could print what is waiting in the buffer once more
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a contender failed\n");
    std::exit(1);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return {wall, cpu, usage.ru_maxrss};
}

void exec_or_exit(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::freopen("/dev/null", "w", stdout);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

struct Contender {
  const char* name;
  std::function<void(const fs::path& archive, const fs::path& out)> extract;  // in the child
};

Contender ours(const fs::path& program, const fs::path& scratch) {
  return {"ours", [program, scratch](const fs::path& archive, const fs::path&) {
            ::setenv("TMPDIR", scratch.c_str(), 1);  // its extraction folder, on the others' file system
            exec_or_exit({program.string(), "--scan", archive.string()});
          }};
}

// A tool's extraction into `out`, then `rm -rf out`, in one shell.
Contender then_removed(const char* name, std::string extraction) {
  return {
      name, [extraction](const fs::path& archive, const fs::path& out) {
        exec_or_exit({"sh", "-c", extraction + " >/dev/null && rm -rf \"$2\"", "sh", archive.string(), out.string()});
      }};
}

const Contender kBsdtar = then_removed("bsdtar", "bsdtar -xf \"$1\" -C \"$2\"");
const Contender kSevenZip = then_removed("7zz", "7zz x -bd -y -o\"$2\" \"$1\"");

struct Stats {
  double median_wall, min_wall, median_cpu;
  long median_rss_kb;
};

template <typename T>
T median_of(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Alternating rounds, each into a fresh folder, flushed to disk before it.
std::vector<Stats> measure(const fs::path& archive, const fs::path& scratch, const std::vector<Contender>& contenders) {
  std::vector<std::vector<Run>> runs(contenders.size());
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      const fs::path out = scratch / "out";
      fs::remove_all(out);
      fs::create_directories(out);
      run_or_die("sync");
      runs[i].push_back(in_child([&] { contenders[i].extract(archive, out); }));
    }
  }
  fs::remove_all(scratch / "out");
  std::vector<Stats> stats;
  for (const std::vector<Run>& of : runs) {
    std::vector<double> walls, cpus;
    std::vector<long> rss;
    for (const Run& run : of) {
      walls.push_back(run.wall);
      cpus.push_back(run.cpu);
      rss.push_back(run.rss_kb);
    }
    stats.push_back({median_of(walls), *std::min_element(walls.begin(), walls.end()), median_of(cpus), median_of(rss)});
  }
  return stats;
}

struct Case {
  const char* label;
  fs::path archive;
  bool with_7zz;
};

void print_row(const Case& c, const std::vector<Stats>& s) {
  const Stats &ours = s[0], &bsdtar = s[1];
  std::printf("%-22s %6.2f %6.2f %8.2f %6.2f %7.2f %7.2f %8.2f %5ld %5ld", c.label, ours.median_wall, ours.min_wall,
              bsdtar.median_wall, bsdtar.min_wall, ours.median_wall / bsdtar.median_wall,
              ours.median_cpu / bsdtar.median_cpu, static_cast<double>(ours.median_rss_kb) / bsdtar.median_rss_kb,
              ours.median_rss_kb / 1024, bsdtar.median_rss_kb / 1024);
  if (c.with_7zz)
    std::printf(" %7.2f %7.2f %7.2f\n", s[2].median_wall, ours.median_wall / s[2].median_wall,
                ours.median_cpu / s[2].median_cpu);
  else
    std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: extract_bench TORVANE [LABEL-PART ...]\n");
    return 2;
  }
  const fs::path program = fs::absolute(argv[1]);
  const std::vector<std::string> wanted(argv + 2, argv + argc);
  cpu_set_t allowed;
  sched_getaffinity(0, sizeof allowed, &allowed);
  const int cores = CPU_COUNT(&allowed);

  const fs::path root = fs::temp_directory_path() / "torvane-extract-bench";
  fs::remove_all(root);
  const fs::path models = root / "models", small = root / "small";
  const std::string add = "7zz a -bd -y ";
  struct Made {
    Case c;
    std::function<void()> make;
  };
  const auto from = [&](const fs::path& tree, const std::string& options, const fs::path& archive) {
    return [&, tree, options, archive] {
      run_or_die("cd " + quoted(tree) + " && " + add + options + " " + quoted(archive) + " .");
    };
  };
  const std::vector<Made> all = {
      {{"ZIP Deflate, 2,000", root / "deflate.zip", true},
       from(models, "-tzip -mm=Deflate -mx=5", root / "deflate.zip")},
      {{"7z LZMA2 solid", root / "solid.7z", true},
       from(models, "-t7z -m0=LZMA2 -mx=5 -ms=on -mmt=4", root / "solid.7z")},
      {{"7z LZMA2, 11 blocks", root / "blocks.7z", true},
       from(models, "-t7z -m0=LZMA2 -mx=5 -ms=32m", root / "blocks.7z")},
      {{"7z LZMA2, 2,000 blocks", root / "files.7z", true},
       from(models, "-t7z -m0=LZMA2 -mx=5 -ms=off", root / "files.7z")},
      {{"ZIP 50,000 x 2 KB", root / "small.zip", false}, from(small, "-tzip -mm=Deflate -mx=5", root / "small.zip")},
      {{"ZIP 1,000,000 empty", root / "empty.zip", false}, [&] { write_empty_entries_zip(root / "empty.zip"); }},
  };
  std::vector<Case> cases;
  std::printf("building the archives ...\n");
  std::fflush(stdout);
  make_models(models);
  make_small_files(small);
  for (const Made& made : all) {
    const std::string label = made.c.label;
    if (!wanted.empty() && std::none_of(wanted.begin(), wanted.end(),
                                        [&](const std::string& part) { return label.find(part) != std::string::npos; }))
      continue;
    made.make();
    cases.push_back(made.c);
  }
  fs::remove_all(models);
  fs::remove_all(small);

  const Contender our_process = ours(program, root);
  std::vector<int> allowed_cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) allowed_cpus.push_back(cpu);
  for (int limit : {2, 4, cores}) {
    if (limit > cores) continue;
    cpu_set_t subset;
    CPU_ZERO(&subset);
    for (int i = 0; i < limit; ++i) CPU_SET(allowed_cpus[i], &subset);
    sched_setaffinity(0, sizeof subset, &subset);
    std::printf("\ncores: %d (seconds: median and minimum of %d rounds; ratios of medians)\n", limit, kRounds);
    std::printf("%-22s %6s %6s %8s %6s %7s %7s %8s %5s %5s %7s %7s %7s\n", "archive", "ours", "min", "bsdtar", "min",
                "wall", "cpu", "memory", "MiB", "MiB", "7zz", "wall", "cpu");
    for (const Case& c : cases) {
      std::vector<Contender> contenders = {our_process, kBsdtar};
      if (c.with_7zz) contenders.push_back(kSevenZip);
      print_row(c, measure(c.archive, root, contenders));
    }
  }
  fs::remove_all(root);
  return 0;
}

// What `torvane --scan` costs before and around its work: the whole process,
// exec to exit, on an empty folder and on a small tree, against a bare C
// listing of the same tree run the same way. Wall time and peak resident
// memory per run, median and minimum of alternating rounds.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr int kRounds = 60;
// The goal for a scan of an empty folder.
constexpr double kTargetMs = 15;
constexpr double kTargetMiB = 10;

struct Run {
  double ms;
  double mib;
};

// One process, its output thrown away; exits the benchmark if it fails.
Run run_once(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  auto elapsed = std::chrono::steady_clock::now() - start;
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  return {std::chrono::duration<double, std::milli>(elapsed).count(), usage.ru_maxrss / 1024.0};
}

struct Summary {
  double median_ms, min_ms, median_mib, min_mib;
};

Summary summarize(std::vector<Run> runs) {
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::vector<double> ms, mib;
  for (const auto& run : runs) {
    ms.push_back(run.ms);
    mib.push_back(run.mib);
  }
  return {median(ms), *std::min_element(ms.begin(), ms.end()), median(mib), *std::min_element(mib.begin(), mib.end())};
}

void touch(const fs::path& path) { std::ofstream(path).put('x'); }

// 10 model folders of a Spine scene with a layer, a Live2D model and other files: 100 files.
void make_small_tree(const fs::path& root) {
  for (int i = 0; i < 10; ++i) {
    const fs::path folder = root / ("model" + std::to_string(i));
    fs::create_directories(folder);
    for (const char* name : {"hero.atlas", "hero.skel", "hero.png", "hero_bg.atlas", "hero_bg.skel", "haru.moc3",
                             "haru.model3.json", "haru.physics3.json", "notes.txt", "cover.jpg"})
      touch(folder / name);
  }
}

void compare(const char* label, const std::string& torvane, const std::string& bare, const fs::path& tree,
             bool check_target) {
  std::vector<Run> scans, walks;
  for (int i = 0; i < 3; ++i) run_once({torvane, "--scan", tree}), run_once({bare, tree});  // warm the caches
  for (int i = 0; i < kRounds; ++i) {
    scans.push_back(run_once({torvane, "--scan", tree}));
    walks.push_back(run_once({bare, tree}));
  }
  auto scan = summarize(scans), walk = summarize(walks);
  std::printf("%s\n", label);
  std::printf("  torvane --scan  %6.2f ms median %6.2f ms min   %5.1f MiB median %5.1f MiB min\n", scan.median_ms,
              scan.min_ms, scan.median_mib, scan.min_mib);
  std::printf("  bare C walk     %6.2f ms median %6.2f ms min   %5.1f MiB median %5.1f MiB min\n", walk.median_ms,
              walk.min_ms, walk.median_mib, walk.min_mib);
  std::printf("  ratio           %6.2f × median %6.2f × min     %5.2f × median\n", scan.median_ms / walk.median_ms,
              scan.min_ms / walk.min_ms, scan.median_mib / walk.median_mib);
  if (check_target)
    std::printf("  goal ≤ %.0f ms and ≤ %.0f MiB: %s\n", kTargetMs, kTargetMiB,
                scan.median_ms <= kTargetMs && scan.median_mib <= kTargetMiB ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: startup_bench TORVANE BARE-WALK\n");
    return 2;
  }
  const fs::path work = fs::temp_directory_path() / ("torvane-startup-bench-" + std::to_string(getpid()));
  fs::create_directories(work / "empty");
  make_small_tree(work / "small");
  std::printf("%d alternating rounds each, warm caches\n", kRounds);
  compare("empty folder", argv[1], argv[2], work / "empty", true);
  compare("100 files in 10 folders", argv[1], argv[2], work / "small", false);
  fs::remove_all(work);
  return 0;
}

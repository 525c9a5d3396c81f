#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/launch.hpp"
#include "app/window_module.hpp"
#include "export/job.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: torvane [PATH]         open the viewer, and PATH (a folder or archive) in it\n"
    "       torvane --scan PATH    print the scene map of PATH as JSON, without a window\n"
    "       torvane --export PATH [OPTION...]\n"
    "                              export animations of PATH's scenes without showing a window\n"
    "                              (it still needs a display; xvfb-run gives one), print the path\n"
    "                              of each file written; exit 0 when every export succeeded\n"
    "         --out DIR            where the files go (default: the current folder)\n"
    "         --format F           webm (default), mp4, mov, gif, apng or png (a PNG sequence)\n"
    "         --fps N              frames per second, 1 to 120 (default 30; GIF at most 50)\n"
    "         --scale S            S times each model's original size (default 1)\n"
    "         --size WxH           that many pixels instead\n"
    "         --background B       transparent (default; black for MP4) or a colour #RRGGBB\n"
    "         --animation NAME     that animation of each scene (default: its first)\n"
    "         --all-animations     every animation of each scene\n"
    "         --scene STEM         only the scene of that stem, as --scan prints it\n"
    "       torvane --automation   let a WebDriver session drive the window (tests)\n"
    "       torvane --version      print the version\n"
    "       torvane --help         print this help\n";

int usage_error(std::string_view problem) {
  std::cerr << "torvane: " << problem << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (std::ranges::find(args, "--help") != args.end() || std::ranges::find(args, "-h") != args.end()) {
    std::cout << kUsage;
    return 0;
  }
  torvane::LaunchOptions options;
  if (std::ranges::find(args, "--export") != args.end()) {
    auto job = torvane::parse_export_job(args);
    if (!job) return usage_error(job.error());
    options.export_job = std::move(job).value();
    return torvane::run_window(options);
  }
  std::optional<std::string> scan_path;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--version") {
      std::cout << "torvane " TORVANE_VERSION "\n";
      return 0;
    } else if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--scan") {
      if (++i == argc) return usage_error("--scan needs a PATH");
      scan_path = argv[i];
    } else if (arg.starts_with("-")) {
      return usage_error("unknown option " + std::string(arg));
    } else if (options.open_path) {
      return usage_error("only one PATH can be opened");
    } else {
      options.open_path = std::string(arg);
    }
  }
  if (scan_path) {
    if (options.open_path) return usage_error("--scan takes one PATH and opens no window");
    return torvane::run_scan(*scan_path);
  }
  return torvane::run_window(options);
}

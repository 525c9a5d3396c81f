#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/launch.hpp"
#include "app/virtual_display.hpp"
#include "app/window_module.hpp"
#include "export/job.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: torvane [PATH]         open the viewer, and PATH (a folder or archive) in it\n"
    "       torvane --scan PATH    print the scene map of PATH as JSON, without a window\n"
    "       torvane --export PATH [OPTION...]\n"
    "                              export animations of PATH's scenes without showing a window,\n"
    "                              print the path of each file written; exit 0 when every export\n"
    "                              succeeded, 1 when one failed, 2 for options it cannot take, 3\n"
    "                              when it cannot start (no display, no WebGL); without DISPLAY it\n"
    "                              starts its own Xvfb. SIGTERM, SIGINT and SIGHUP stop it, deleting\n"
    "                              the export under way\n"
    "         --out DIR            where the files go (default: the current folder)\n"
    "         --format F           webm (default), mp4, mov, gif, apng or png (a PNG sequence)\n"
    "         --quality Q          preview (default) or best: VP9's slower, thorough encoding\n"
    "         --fps N              frames per second, 1 to 120 (default 30; GIF at most 50)\n"
    "         --scale S            S times each model's original size (default 1)\n"
    "         --size WxH           that many pixels instead, the whole model fitted inside\n"
    "         --background B       transparent (default; black for MP4) or a colour #RRGGBB\n"
    "         --animation NAME     that animation of each scene (default: its first)\n"
    "         --all-animations     every animation of each scene\n"
    "         --scene [DIR/]STEM   only the scenes of that stem, or of that directory and stem,\n"
    "                              as --scan prints them\n"
    "       torvane --automation   let a WebDriver session drive the window (tests)\n"
    "       torvane --version      print the version\n"
    "       torvane --help         print this help\n";

int usage_error(std::string_view problem) {
  std::cerr << "torvane: " << problem << "\n" << kUsage;
  return 2;
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

// A job stopped by a signal ends by that signal itself once everything is cleaned up, so
// that a shell or a supervisor sees what stopped it (a shell's loop stops there too).
int end_job(int status) {
  if (status > torvane::kSignalledExitBase) {
    std::signal(status - torvane::kSignalledExitBase, SIG_DFL);
    std::raise(status - torvane::kSignalledExitBase);
  }
  return status;
}

// Without a display, the job brings its own for as long as it runs.
int run_export_job(const torvane::LaunchOptions& options) {
  std::optional<torvane::VirtualDisplay> display;
  if (!has_display()) {
    auto started = torvane::VirtualDisplay::start();
    if (!started) {
      std::cerr << "torvane: cannot start: there is no display (DISPLAY is not set), and " << started.error() << "\n";
      return torvane::kJobCannotStartExitStatus;
    }
    display.emplace(std::move(started).value());
    ::setenv("DISPLAY", display->display().c_str(), 1);
    ::setenv("XAUTHORITY", display->authority().c_str(), 1);
  }
  const int status = torvane::run_window(options);
  display.reset();
  return end_job(status);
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
    return run_export_job(options);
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

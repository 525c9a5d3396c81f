#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "lib.hpp"
#include "window_module.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: torvane [PATH]         open the viewer, and PATH (a folder or archive) in it\n"
    "       torvane --scan PATH    print the scene map of PATH as JSON, without a window\n"
    "       torvane --automation   let a WebDriver session drive the window (tests)\n"
    "       torvane --version      print the version\n"
    "       torvane --help         print this help\n";

int usage_error(std::string_view problem) {
  std::cerr << "torvane: " << problem << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  torvane::LaunchOptions options;
  std::optional<std::string> scan_path;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--version") {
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

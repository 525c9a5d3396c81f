// The window module's entry, which the program looks up by name (see window_module.hpp).
#include "app/window_module.hpp"

extern "C" __attribute__((visibility("default"))) int torvane_window_main(const torvane::LaunchOptions& options) {
  return torvane::run_app(options);
}

#include "app/window_module.hpp"

#include "app/program_module.hpp"
#include "platform/log.hpp"

namespace torvane {

int run_window(const LaunchOptions& options) {
  // Set by the build from the install layout.
  auto entry = load_program_module(TORVANE_WINDOW_MODULE, kWindowEntrySymbol);
  if (!entry) {
    log_line("torvane: fatal: cannot load the window: " + entry.error());
    return start_failure_status(options);
  }
  return reinterpret_cast<WindowEntry>(entry.value())(options);
}

}  // namespace torvane

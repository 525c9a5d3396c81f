#include "window_module.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "log.hpp"
#include "result.hpp"

namespace torvane {

namespace {

Result<WindowEntry> load_window_module() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Error{"cannot find the running program: " + error.message()};
  // Set by the build from the install layout: relative to the program's folder.
  auto path = (program.parent_path() / TORVANE_WINDOW_MODULE).lexically_normal().string();
  // Never unloaded: the process ends when the window does.
  void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!module) return Error{dlerror()};
  auto entry = reinterpret_cast<WindowEntry>(dlsym(module, kWindowEntrySymbol));
  if (!entry) return Error{path + " has no " + kWindowEntrySymbol};
  return entry;
}

}  // namespace

int run_window(const LaunchOptions& options) {
  auto entry = load_window_module();
  if (!entry) {
    log_line("torvane: fatal: cannot load the window: " + entry.error());
    return kFatalExitStatus;
  }
  return entry.value()(options);
}

}  // namespace torvane

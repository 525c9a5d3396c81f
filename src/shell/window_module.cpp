#include "shell/window_module.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace torvane::shell {

Result<const WindowModule*> load_window_module() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Error{"cannot find the running program: " + error.message()};
  // Set by the build from the install layout: relative to the program's folder.
  auto path = (program.parent_path() / TORVANE_WINDOW_MODULE).lexically_normal().string();
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return Error{std::string("cannot load the window: ") + dlerror()};
  auto* entry = static_cast<const WindowModule*>(dlsym(module, kWindowModuleSymbol));
  if (!entry) return Error{"cannot load the window: " + path + " has no " + kWindowModuleSymbol};
  return entry;
}

}  // namespace torvane::shell

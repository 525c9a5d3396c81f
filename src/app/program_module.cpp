#include "app/program_module.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace torvane {

Result<void*> load_program_module(const std::string& path_from_program, const char* symbol) {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Error{"cannot find the running program: " + error.message()};
  auto path = (program.parent_path() / path_from_program).lexically_normal().string();
  void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!module) return Error{dlerror()};
  void* entry = dlsym(module, symbol);
  if (!entry) return Error{path + " has no " + symbol};
  return entry;
}

}  // namespace torvane

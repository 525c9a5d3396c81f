#pragma once
// The program's modules (shared objects under lib/torvane/) are loaded only
// when their work is first asked for, so that what needs none of them starts
// without their libraries. They are never unloaded: their code is in use
// until the process ends.
#include <string>

#include "platform/result.hpp"

namespace torvane {

// Loads the module at `path_from_program`, relative to the running program's
// folder (the same in the build tree, an install prefix and the package), and
// returns its entry `symbol`; the error names the module and what failed.
Result<void*> load_program_module(const std::string& path_from_program, const char* symbol);

}  // namespace torvane

#pragma once
// The window (the platform shell and the embedded viewer) lives in a shared
// object of its own, loaded only when a window opens: a scan never pays for
// loading and relocating the toolkit's libraries.
#include <memory>
#include <span>

#include "resources/embedded.hpp"
#include "result.hpp"
#include "shell/shell.hpp"

namespace torvane::shell {

// The one symbol the module exports, as a C name so that it can be looked up.
struct WindowModule {
  std::unique_ptr<Shell> (*create_shell)();
  // The viewer's page, modules and vendor libraries.
  std::span<const resources::EmbeddedResource> (*front_end)();
};
inline constexpr const char* kWindowModuleSymbol = "torvane_window_module";

// Loads the module from its place relative to the running program (the same
// in the build tree, an install prefix and the package); it stays loaded.
Result<const WindowModule*> load_window_module();

}  // namespace torvane::shell

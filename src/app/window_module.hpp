#pragma once
// The window (the desktop application: the platform shell, the embedded viewer
// and what only they use) is a shared object of its own, loaded only when a
// window opens, so that the headless commands never load the toolkit.
#include "app/launch.hpp"

namespace torvane {

// The module's one exported function: run_app under a C name that can be looked up.
using WindowEntry = int (*)(const LaunchOptions& options);
inline constexpr const char* kWindowEntrySymbol = "torvane_window_main";

// Loads the module from its place relative to the running program (the same in
// the build tree, an install prefix and the package) and runs the window until
// it has closed; a module that cannot be loaded is a fatal start-up failure.
int run_window(const LaunchOptions& options);

}  // namespace torvane

// The entry of the window module: the GTK shell and the viewer it serves.
#include "shell/window_module.hpp"

extern "C" __attribute__((visibility("default"))) const torvane::shell::WindowModule torvane_window_module{
    &torvane::shell::create_shell, &torvane::resources::viewer_resources};

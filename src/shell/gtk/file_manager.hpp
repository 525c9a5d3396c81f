#pragma once
// Showing a saved file in the desktop's file manager: the file selected in its
// folder where the desktop offers that, else the folder opened.
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>

#include "platform/result.hpp"

namespace torvane::shell::gtk {

// `bus` is the session bus, or null without one. `done` receives the refusal
// of the last way tried, if every way failed.
void show_in_file_manager(GtkWindow* window, GDBusConnection* bus, const std::filesystem::path& path,
                          std::function<void(Status)> done);

}  // namespace torvane::shell::gtk

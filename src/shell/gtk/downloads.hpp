#pragma once
// Page downloads (a named blob, for the exports) land in the user's download
// folder under a name that replaces nothing; the log says where each went,
// and the application hears of each saved or failed.
#include <webkit/webkit.h>

#include <filesystem>

#include "shell/shell.hpp"

namespace torvane::shell::gtk {

// The user's download folder, else the home folder.
std::filesystem::path download_folder();

// `handlers` (their download_saved and download_failed) outlive the session.
void save_downloads(WebKitNetworkSession* session, const Handlers* handlers);

}  // namespace torvane::shell::gtk

#pragma once
// Page downloads (a named blob, for the exports) land in the user's download
// folder under a name that replaces nothing; the log says where each went.
#include <webkit/webkit.h>

#include <filesystem>

namespace torvane::shell::gtk {

// The user's download folder, else the home folder.
std::filesystem::path download_folder();

void save_downloads(WebKitNetworkSession* session);

}  // namespace torvane::shell::gtk

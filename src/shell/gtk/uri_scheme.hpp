#pragma once
// The application's own origin, app://localhost: the embedded front end at
// its root, and local files under /@fs/<percent-encoded absolute path>, served
// only when the application grants them. Local files share the page's origin,
// so fetches and WebGL textures need no CORS; they are never served as script,
// style or a page, so the policy's 'self' gives them no way to run.
// POSTs under /@export/ carry export frames to the handler the shell is given.
#include <webkit/webkit.h>

#include <functional>
#include <string>

#include "app/app_context.hpp"
#include "intake/file_roots.hpp"
#include "shell/shell.hpp"

namespace torvane::shell::gtk {

inline constexpr const char* kScheme = "app";
inline constexpr const char* kOrigin = "app://localhost";

using OpenLocalFile = std::function<void(const std::string& path, std::function<void(LocalFileAccess)> done)>;

// Registers the scheme on `web_context`; `context` and the handlers must outlive it.
void register_app_scheme(WebKitWebContext* web_context, const AppContext& context, const OpenLocalFile& open_local_file,
                         const ExportPost& export_post);

}  // namespace torvane::shell::gtk

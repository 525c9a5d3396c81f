#pragma once
// The application's own origin, app://localhost: the embedded front end at
// its root, and every local file under /@fs/<percent-encoded absolute path>.
// Local files share the page's origin, so fetches and WebGL textures need no CORS.
// POSTs under /@export/ carry export frames to the handler the shell is given.
#include <webkit/webkit.h>

#include "app_context.hpp"
#include "shell/shell.hpp"

namespace torvane::shell::gtk {

inline constexpr const char* kScheme = "app";
inline constexpr const char* kOrigin = "app://localhost";

// Registers the scheme on `web_context`; `context` must outlive it.
void register_app_scheme(WebKitWebContext* web_context, const AppContext& context, ExportPost export_post);

}  // namespace torvane::shell::gtk

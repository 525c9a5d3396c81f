#pragma once
// The application's own origin, app://localhost: the embedded front end at
// its root, and every local file under /@fs/<percent-encoded absolute path>.
// Local files share the page's origin, so fetches and WebGL textures need no CORS.
#include <webkit/webkit.h>

#include "app_context.hpp"

namespace torvane::shell::gtk {

inline constexpr const char* kScheme = "app";
inline constexpr const char* kOrigin = "app://localhost";

// Registers the scheme on `web_context`; `context` must outlive it.
void register_app_scheme(WebKitWebContext* web_context, const AppContext& context);

}  // namespace torvane::shell::gtk

#pragma once
// The application's fixed configuration and its embedded front end, built
// once at start-up and handed to the shell.
#include <span>
#include <string>

#include "platform/result.hpp"
#include "resources/embedded.hpp"

namespace torvane {

struct WindowConfig {
  std::string title = "Torvane";
  int width = 1200;  // inner size in logical pixels
  int height = 800;
  // A window never shown still runs its page, without frames (torvane --export).
  bool shown = true;
};

struct AppContext {
  std::string app_id = "org.torvane.Torvane";
  WindowConfig window;
  std::string start_page = "index.html";
  std::span<const resources::EmbeddedResource> front_end;
  // Sent with every response of the front end's origin: what the page may load and run.
  std::string content_security_policy;
  // Lets a WebDriver session drive the window (tests only).
  bool automation = false;
};

// Fails when the front end embedded at build time lacks its start page or its policy.
Result<AppContext> build_app_context(bool automation);

}  // namespace torvane

#pragma once
// `torvane --export` on a machine without a display (a server, a container, a
// build job) starts an X server of its own: Xvfb, when it is installed, on a
// display number the server picks and reports itself (-displayfd), so that
// jobs run side by side never race for one; it takes only clients that hold
// the cookie in a file of this process's own.
#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace torvane {

class VirtualDisplay {
 public:
  // Starts Xvfb and waits until it takes connections. The error says why it
  // could not: not installed, or the server's own last words.
  static Result<VirtualDisplay> start();
  VirtualDisplay(VirtualDisplay&& other) noexcept;
  VirtualDisplay& operator=(VirtualDisplay&&) = delete;
  // Deletes the cookie, whose clients have all connected by then. The server
  // ends with this process, however that ends (the kernel tells it to): only
  // then has the toolkit finished with the display, which it never closes.
  ~VirtualDisplay();

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }
  // The cookie's file, for XAUTHORITY.
  std::filesystem::path authority() const;

 private:
  VirtualDisplay(std::string display, std::filesystem::path folder);

  std::string display_;
  std::filesystem::path folder_;  // the user's alone: the cookie and the server's log
};

}  // namespace torvane

// The X server `torvane --export` starts for itself when there is no display.
#include "app/virtual_display.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace torvane {
namespace {

// The exit status of xdpyinfo run against `display` with `authority` as its cookie file.
int connect(const std::string& display, const std::string& authority) {
  const std::string command = "DISPLAY='" + display + "' XAUTHORITY='" + authority + "' xdpyinfo >/dev/null 2>&1";
  return std::system(command.c_str());
}

TEST(VirtualDisplayTest, TakesOnlyClientsWithItsCookieWhichGoesWithIt) {
  if (std::system("command -v Xvfb >/dev/null && command -v xdpyinfo >/dev/null") != 0)
    GTEST_SKIP() << "Xvfb or xdpyinfo is not installed (xvfb, x11-utils)";
  auto started = VirtualDisplay::start();
  ASSERT_TRUE(started) << started.error();
  std::optional<VirtualDisplay> display(std::move(started).value());
  EXPECT_TRUE(display->display().starts_with(":")) << display->display();
  const auto authority = display->authority();
  EXPECT_EQ(connect(display->display(), authority.string()), 0);
  EXPECT_NE(connect(display->display(), "/nonexistent"), 0) << "a client without the cookie got in";

  // Two at once never share a number.
  auto second = VirtualDisplay::start();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second.value().display(), display->display());

  display.reset();
  EXPECT_FALSE(std::filesystem::exists(authority.parent_path()));
}

}  // namespace
}  // namespace torvane

// What a page whose process ended comes back with: the scene it had chosen and the map to
// show it from, unless its process keeps ending in a short while.
#include "commands/page_recovery.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace torvane {
namespace {

using nlohmann::json;
using Next = PageRecovery::Next;
using std::chrono::seconds;

const json kMap = {{"/m/", json::array({json::array({"hero", ".skel", ".atlas"}), json::array({"bad", ".moc3"})})}};

json shown(const std::string& scene) { return {{"path", "/m"}, {"dir", "/m/"}, {"scene", scene}}; }

TEST(PageRecoveryTest, ShowsTheSceneAgainUntilItsProcessKeepsEndingThenGivesUp) {
  // One end: before it the page chooses `choose` (if any); `at` in seconds from the first end.
  struct End {
    int at;
    std::string choose;
    Next next;
    json restart;  // what the next ready answers, when the page is loaded again
  };
  struct Case {
    std::string what;
    std::string chosen;  // the scene on show before the first end, or none
    std::vector<End> ends;
  };
  const json again_hero = {{"shown", shown("hero")}, {"map", kMap}};
  const json without_hero = {{"shown", shown("hero")}, {"map", nullptr}};
  const json nothing = {{"shown", nullptr}, {"map", nullptr}};
  for (const auto& c : std::vector<Case>{
           {"a scene that keeps ending it: twice again, then without it, then no more",
            "hero",
            {{0, "", Next::reload, again_hero},
             {10, "", Next::reload, again_hero},
             {20, "", Next::reload, without_hero},
             {30, "", Next::give_up, nullptr}}},
           {"ends a short while apart make a run; a longer gap starts a new one",
            "hero",
            {{0, "", Next::reload, again_hero},
             {59, "", Next::reload, again_hero},
             {120, "", Next::reload, again_hero},
             {130, "", Next::reload, again_hero},
             {140, "", Next::reload, without_hero}}},
           {"a scene chosen late in a run is not shown again, and the run goes on",
            "hero",
            {{0, "", Next::reload, again_hero},
             {10, "", Next::reload, again_hero},
             {20, "", Next::reload, without_hero},
             {30, "bad", Next::reload, {{"shown", shown("bad")}, {"map", nullptr}}},
             {40, "", Next::give_up, nullptr}}},
           {"with nothing on show: loaded again twice, then no more",
            "",
            {{0, "", Next::reload, nothing}, {5, "", Next::reload, nothing}, {10, "", Next::give_up, nullptr}}},
       }) {
    SCOPED_TRACE(c.what);
    PageRecovery recovery;
    recovery.opened("/m", kMap);
    if (!c.chosen.empty()) {
      ASSERT_TRUE(recovery.showing("/m", "/m/", c.chosen));
    }
    const auto start = PageRecovery::Clock::now();
    for (const auto& end : c.ends) {
      SCOPED_TRACE(end.at);
      if (!end.choose.empty()) {
        ASSERT_TRUE(recovery.showing("/m", "/m/", end.choose));
      }
      EXPECT_EQ(recovery.process_ended(start + seconds(end.at)), end.next);
      EXPECT_EQ(recovery.take_restart(), end.restart);
    }
  }
}

// The map shown again is the newest one of the path on show; the maps of other paths go once
// the page chooses a scene of another, but one answered after that choice stays.
TEST(PageRecoveryTest, KeepsTheMapOfThePathOnShow) {
  const json older = {{"/a/", json::array({json::array({"old", ".moc3"})})}};
  const json newer = {{"/a/", json::array({json::array({"new", ".moc3"})})}};
  const json other = {{"/b/", json::array({json::array({"hero", ".skel", ".atlas"})})}};
  PageRecovery recovery;
  EXPECT_EQ(recovery.take_restart(), nullptr);
  recovery.opened("/a", older);
  recovery.opened("/a", newer);
  ASSERT_TRUE(recovery.showing("/a", "/a/", "new"));
  recovery.opened("/b", other);
  ASSERT_EQ(recovery.process_ended(PageRecovery::Clock::now()), Next::reload);
  EXPECT_EQ(recovery.take_restart()["map"], newer);
  EXPECT_EQ(recovery.take_restart(), nullptr);

  ASSERT_TRUE(recovery.showing("/b", "/b/", "hero"));
  const Status refused = recovery.showing("/a", "/a/", "new");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not a path the intake opened: /a");
}

}  // namespace
}  // namespace torvane

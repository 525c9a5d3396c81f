#include "commands/page_events.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "shell_test_support.hpp"

namespace torvane {
namespace {

using nlohmann::json;

class PageEventsTest : public ::testing::Test {
 protected:
  testing::ManualLoop loop;
  std::vector<json> delivered;
  PageEvents events{loop.poster(), [this](const json& message) { delivered.push_back(message); }};
};

TEST_F(PageEventsTest, HoldsMessagesUntilThePageIsReadyThenDeliversThemInOrder) {
  events.file_drop({"/home/a/models"});
  events.emit("progress", true);
  std::thread worker([this] { events.emit("progress", false); });
  worker.join();
  loop.run_pending();
  EXPECT_TRUE(delivered.empty());

  EXPECT_TRUE(events.page_ready()) << "a drop was held";
  EXPECT_EQ(delivered, (std::vector<json>{{{"drop", {"/home/a/models"}}},
                                          {{"event", "progress"}, {"payload", true}},
                                          {{"event", "progress"}, {"payload", false}}}));

  events.emit("progress", true);
  EXPECT_EQ(delivered.size(), 3u) << "delivered off the main loop";
  loop.run_pending();
  EXPECT_EQ(delivered.back(), (json{{"event", "progress"}, {"payload", true}}));
}

TEST_F(PageEventsTest, OneDropOfSeveralPathsIsOneMessage) {
  events.page_ready();
  events.file_drop({"/a b/one", "/a b/two"});
  loop.run_pending();
  EXPECT_EQ(delivered, (std::vector<json>{{{"drop", {"/a b/one", "/a b/two"}}}}));
}

TEST_F(PageEventsTest, ANewDocumentMustSayReadyAgain) {
  events.page_ready();
  events.page_loading();
  events.emit("progress", false);
  loop.run_pending();
  EXPECT_TRUE(delivered.empty());
  EXPECT_FALSE(events.page_ready()) << "no drop was held";
  EXPECT_EQ(delivered.size(), 1u);
}

}  // namespace
}  // namespace torvane

// What survives a restart of the paths the user chose: the recent paths and the
// background picture, in one file that is replaced whole.
#include "commands/remembered_paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace torvane {
namespace {

namespace fs = std::filesystem;

class RememberedPathsTest : public ::testing::Test {
 protected:
  RememberedPathsTest() {
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  ~RememberedPathsTest() override { fs::remove_all(folder); }

  void write(const std::string& text) { std::ofstream(file) << text; }

  // The folder's entries: the file alone, no temporary file beside it.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) names.push_back(entry.path().filename());
    return names;
  }

  const fs::path folder = fs::temp_directory_path() / ("torvane-remembered-" + std::to_string(::getpid()));
  const fs::path file = folder / "config/torvane/paths.json";
};

TEST_F(RememberedPathsTest, KeepsTheTenNewestPathsFirstAndThePictureAcrossRuns) {
  {
    RememberedPaths remembered(file);
    for (int i = 0; i < 12; ++i) remembered.add_recent("/models/" + std::to_string(i));
    remembered.add_recent("/models/5");  // opened again: to the front, once
    remembered.forget_recent("/models/9");
    remembered.forget_recent("/never/opened");
    remembered.set_background("/pictures/sky.png");
  }
  RememberedPaths again(file);
  EXPECT_EQ(again.recent(), (std::vector<std::string>{"/models/5", "/models/11", "/models/10", "/models/8", "/models/7",
                                                      "/models/6", "/models/4", "/models/3", "/models/2"}));
  EXPECT_EQ(again.background(), "/pictures/sky.png");
  EXPECT_EQ(entries(), (std::vector<std::string>{"paths.json"}));

  again.set_background("");
  EXPECT_FALSE(RememberedPaths(file).background());
}

// A damaged or foreign file is nothing remembered, and anything but absolute paths is dropped.
TEST_F(RememberedPathsTest, ReadsOnlyAbsolutePathsFromWhatIsStored) {
  struct Case {
    std::string stored;
    std::vector<std::string> recent;
    std::optional<std::string> background;
  };
  const std::vector<std::string> eleven = {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9", "/10", "/11"};
  for (const auto& c : std::vector<Case>{
           {"", {}, std::nullopt},
           {"{\"recent\": [\"/a\"", {}, std::nullopt},
           {"[\"/a\"]", {}, std::nullopt},
           {R"({"recent": "/a", "background": 3})", {}, std::nullopt},
           {R"({"recent": ["/a", "relative/b", 7, null, "/c"], "background": "sky.png"})", {"/a", "/c"}, std::nullopt},
           {nlohmann::json{{"recent", eleven}, {"background", "/sky.png"}}.dump(),
            std::vector<std::string>(eleven.begin(), eleven.begin() + 10), "/sky.png"},
       }) {
    SCOPED_TRACE(c.stored);
    fs::create_directories(file.parent_path());
    write(c.stored);
    RememberedPaths remembered(file);
    EXPECT_EQ(remembered.recent(), c.recent);
    EXPECT_EQ(remembered.background(), c.background);
  }
}

TEST_F(RememberedPathsTest, ListsWhetherEachPathStillExists) {
  RememberedPaths remembered(file);
  remembered.add_recent((folder / "gone").string());
  remembered.add_recent(folder.string());
  EXPECT_EQ(remembered.recent_listing(),
            (nlohmann::json::array({{{"path", folder.string()}, {"exists", true}},
                                    {{"path", (folder / "gone").string()}, {"exists", false}}})));
}

// Without a file (a scan, the tests) nothing is written anywhere.
TEST_F(RememberedPathsTest, AnEmptyFileNameRemembersInMemoryOnly) {
  RememberedPaths remembered{fs::path()};
  remembered.add_recent("/models");
  EXPECT_EQ(remembered.recent(), (std::vector<std::string>{"/models"}));
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

}  // namespace
}  // namespace torvane

// What survives a restart of the paths the user chose: the recent paths and the
// background picture, in one file that is replaced whole, and set aside when it cannot be read.
#include "commands/remembered_paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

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

// What was written is read back: at most the ten newest paths, and the picture or none.
TEST_F(RememberedPathsTest, ReadsWhatItWrote) {
  struct Case {
    std::string stored;
    std::vector<std::string> recent;
    std::optional<std::string> background;
  };
  const std::vector<std::string> eleven = {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9", "/10", "/11"};
  for (const auto& c : std::vector<Case>{
           {R"({"recent": ["/a", "/c"], "background": null})", {"/a", "/c"}, std::nullopt},
           {R"({})", {}, std::nullopt},
           {nlohmann::json{{"recent", eleven}, {"background", "/sky.png"}}.dump(),
            std::vector<std::string>(eleven.begin(), eleven.begin() + 10), "/sky.png"},
       }) {
    SCOPED_TRACE(c.stored);
    fs::create_directories(file.parent_path());
    write(c.stored);
    RememberedPaths remembered(file);
    EXPECT_EQ(remembered.recent(), c.recent);
    EXPECT_EQ(remembered.background(), c.background);
    EXPECT_EQ(entries(), (std::vector<std::string>{"paths.json"}));
  }
}

// Whatever stands at the file's place that is not what save() writes is renamed aside as it
// is, with a line on the log; the start goes on with nothing remembered (a FIFO does not
// hold it), and the next change writes a fresh file.
TEST_F(RememberedPathsTest, SetsAsideWhatItCannotTakeAndStartsWithNothing) {
  struct Case {
    std::string what;
    std::function<void()> place;
    std::string reason;
  };
  const auto text = [this](std::string stored) { return [this, stored] { write(stored); }; };
  for (const auto& c : std::vector<Case>{
           {"a folder", [this] { fs::create_directories(file / "inside"); }, "not a regular file"},
           {"a FIFO", [this] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
           {"empty", text(""), "not JSON"},
           {"cut short", text("{\"recent\": [\"/a\""), "not JSON"},
           {"a list", text("[\"/a\"]"), "not a JSON object"},
           {"wrong types", text(R"({"recent": "/a", "background": 3})"), "\"recent\" is not a list"},
           {"foreign entries", text(R"({"recent": ["/a", "relative/b", 7, null, "/c"]})"), "\"recent\" is not a list"},
           {"a relative picture", text(R"({"recent": ["/a"], "background": "sky.png"})"),
            "\"background\" is not an absolute path"},
           {"too large", text(std::string(2 << 20, ' ')), "larger than"},
       }) {
    SCOPED_TRACE(c.what);
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    c.place();
    const auto placed = fs::symlink_status(file).type();

    ::testing::internal::CaptureStderr();
    RememberedPaths remembered(file);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(remembered.recent().empty());
    EXPECT_FALSE(remembered.background());

    const auto names = entries();
    ASSERT_EQ(names.size(), 1u);
    const fs::path aside = file.parent_path() / names[0];
    EXPECT_TRUE(names[0].starts_with("paths.json.unreadable-")) << names[0];
    EXPECT_EQ(fs::symlink_status(aside).type(), placed);
    EXPECT_NE(log.find("cannot read " + file.string() + " (" + c.reason), std::string::npos) << log;
    EXPECT_NE(log.find("set it aside as " + aside.string()), std::string::npos) << log;

    remembered.add_recent("/models");
    EXPECT_EQ(RememberedPaths(file).recent(), (std::vector<std::string>{"/models"}));
    EXPECT_TRUE(fs::exists(aside));
  }
}

// A second bad file on the same second does not take the first one's place.
TEST_F(RememberedPathsTest, EachFileSetAsideKeepsItsOwnName) {
  fs::create_directories(file.parent_path());
  for (const char* stored : {"first", "second"}) {
    write(stored);
    ::testing::internal::CaptureStderr();
    RememberedPaths remembered(file);
    ::testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> kept;
  for (const auto& name : entries()) {
    std::ifstream in(file.parent_path() / name);
    kept.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::ranges::sort(kept);
  EXPECT_EQ(kept, (std::vector<std::string>{"first", "second"}));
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

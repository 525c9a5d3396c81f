#include "commands/thumbnail_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "commands/thumbnail_commands.hpp"
#include "shell_test_support.hpp"
#include "test_support.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CapturedReply;
using testing::ManualLoop;
using testing::TempHome;
using testing::write_file;

const std::string kPicture = "data:image/png;base64,iVBORw0KGgo=";

Thumbnail thumbnail(const std::string& format) { return {format, kPicture}; }

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

TEST(ThumbnailCacheTest, AnIdentityChangesWithEveryFilesSizeModificationAndPresence) {
  TempHome home;
  const fs::path skeleton = home.work() / "hero.skel", atlas = home.work() / "hero.atlas";
  write_file(skeleton, "skeleton");
  write_file(atlas, "atlas");
  const std::vector<std::string> files = {skeleton.string(), atlas.string()};
  const std::string first = ThumbnailCache::identity(files);
  EXPECT_EQ(ThumbnailCache::identity(files), first) << "the same files gave another identity";

  struct Change {
    const char* name;
    std::function<void()> make;
  };
  const std::vector<Change> changes = {
      {"the atlas grew", [&] { write_file(atlas, "atlas, longer"); }},
      {"the skeleton was written again, as long as before",
       [&] { fs::last_write_time(skeleton, fs::last_write_time(skeleton) - std::chrono::hours(1)); }},
      {"the atlas went", [&] { fs::remove(atlas); }},
  };
  std::vector<std::string> seen = {first};
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    change.make();
    const std::string changed = ThumbnailCache::identity(files);
    EXPECT_EQ(std::find(seen.begin(), seen.end(), changed), seen.end());
    seen.push_back(changed);
  }
}

TEST(ThumbnailCacheTest, KeepsAThumbnailUnderItsIdentityAndTakesNothingElseForIt) {
  TempHome home;
  const fs::path folder = home.work() / "thumbnails";
  ThumbnailCache cache(folder);
  EXPECT_FALSE(cache.contains("a"));
  EXPECT_FALSE(cache.read("a"));
  ASSERT_TRUE(cache.write("a", thumbnail("Spine 4.2.22")));
  ASSERT_TRUE(cache.write("b", thumbnail("Live2D Cubism 4 (moc3 v3)")));
  ASSERT_TRUE(cache.write("a", thumbnail("Spine 4.2.23")));
  EXPECT_TRUE(cache.contains("a"));
  EXPECT_EQ(cache.read("a"), thumbnail("Spine 4.2.23")) << "the second write did not replace the first";
  EXPECT_EQ(cache.read("b"), thumbnail("Live2D Cubism 4 (moc3 v3)"));
  EXPECT_EQ(files_in(folder).size(), 2u) << "a replaced thumbnail left a file behind";

  // A file that holds anything but the thumbnail of its identity is none.
  for (const auto& file : files_in(folder)) write_file(file, "{\"identity\": \"b\", \"format\": 1}");
  EXPECT_FALSE(cache.read("a"));
  EXPECT_FALSE(cache.read("b"));
}

TEST(ThumbnailCacheTest, DropsTheLeastRecentlyUsedOnceTheFolderHoldsMoreThanItsLimit) {
  TempHome home;
  const fs::path folder = home.work() / "thumbnails";
  // Room for two thumbnails, not three.
  const std::uint64_t one = json{{"identity", "a"}, {"format", "f"}, {"picture", kPicture}}.dump().size();
  ThumbnailCache cache(folder, one * 5 / 2);
  // Written long ago, a before b; reading a then makes it the most recent.
  const auto now = fs::file_time_type::clock::now();
  const auto write_at = [&](const std::string& identity, std::chrono::hours age) {
    ASSERT_TRUE(cache.write(identity, thumbnail("f")));
    for (const auto& file : files_in(folder))
      if (fs::last_write_time(file) > now - std::chrono::minutes(1)) fs::last_write_time(file, now - age);
  };
  write_at("a", std::chrono::hours(2));
  write_at("b", std::chrono::hours(1));
  ASSERT_TRUE(cache.read("a"));
  ASSERT_TRUE(cache.write("c", thumbnail("f")));
  EXPECT_TRUE(cache.contains("a"));
  EXPECT_FALSE(cache.contains("b")) << "the least recently used thumbnail stayed";
  EXPECT_TRUE(cache.contains("c"));

  // A cache started anew counts what the folder holds already.
  ThumbnailCache again(folder, one * 5 / 2);
  for (const auto& file : files_in(folder)) fs::last_write_time(file, now - std::chrono::hours(1));
  ASSERT_TRUE(again.read("c"));
  ASSERT_TRUE(again.write("d", thumbnail("f")));
  EXPECT_EQ(files_in(folder).size(), 2u);
  EXPECT_FALSE(again.contains("a"));
}

class ThumbnailCommandsTest : public ::testing::Test {
 protected:
  ThumbnailCommandsTest() {
    register_thumbnail_commands(dispatcher, {roots, cache, *workers, loop.poster()});
    write_file(models / "hero.skel", "skeleton");
    write_file(models / "hero.atlas", "atlas");
    write_file(models / ".hidden" / "x.skel", "skeleton");
    write_file(home.work() / "outside.skel", "skeleton");
    roots.grant_folder(models);
  }

  Result<json> call(const std::string& command, const json& args) {
    CapturedReply captured;
    dispatcher.dispatch(command, args, captured.reply());
    EXPECT_TRUE(loop.run_until([&] { return captured.answer.has_value(); })) << command << " never answered";
    return captured.answer ? *captured.answer : Result<json>(Error{"no answer"});
  }

  json answer(const std::string& command, const json& args) {
    Result<json> answered = call(command, args);
    if (!answered) ADD_FAILURE() << command << ": " << answered.error();
    return answered ? answered.value() : json();
  }

  std::string path(const std::string& name) const { return (models / name).string(); }

  TempHome home;
  fs::path models = home.work() / "models";
  FileRoots roots;
  ThumbnailCache cache{home.work() / "cache"};
  ManualLoop loop;
  std::optional<WorkerPool> workers{std::in_place, 2};
  CommandDispatcher dispatcher;
};

TEST_F(ThumbnailCommandsTest, SavesReadsAndTellsWhatIsKeptForTheScenesOfTheFoldersOpened) {
  // A Live2D description tried beside its moc may not exist.
  const json hero = json::array({path("hero.skel"), path("hero.atlas")});
  const json haru = json::array({path("haru.moc3"), path("haru.model3.json")});
  EXPECT_EQ(answer("thumbnails_cached", {{"scenes", json::array({hero, haru})}}), json::array({false, false}));
  EXPECT_EQ(answer("read_thumbnails", {{"scenes", json::array({hero})}}), json::array({nullptr}));
  EXPECT_EQ(answer("save_thumbnail", {{"files", hero}, {"format", "Spine 4.2.22"}, {"picture", kPicture}}), nullptr);
  EXPECT_EQ(answer("thumbnails_cached", {{"scenes", json::array({hero, haru})}}), json::array({true, false}));
  EXPECT_EQ(answer("read_thumbnails", {{"scenes", json::array({haru, hero})}}),
            json::array({nullptr, {{"format", "Spine 4.2.22"}, {"picture", kPicture}}}));

  // The model changed: its thumbnail is drawn anew.
  write_file(models / "hero.atlas", "atlas, edited");
  EXPECT_EQ(answer("thumbnails_cached", {{"scenes", json::array({hero})}}), json::array({false}));
}

TEST_F(ThumbnailCommandsTest, RefusesPathsOutsideTheFoldersOpenedAndWhatIsNoThumbnail) {
  struct Case {
    std::string command;
    json args;
    std::string message;
  };
  const std::string outside = (home.work() / "outside.skel").string();
  const std::vector<Case> cases = {
      {"thumbnails_cached",
       {{"scenes", json::array({json::array({path("hero.skel"), outside})})}},
       "Not inside the folders opened: " + outside},
      {"read_thumbnails",
       {{"scenes", json::array({json::array({"hero.skel"})})}},
       "Not inside the folders opened: hero.skel"},
      {"read_thumbnails",
       {{"scenes", json::array({json::array({path(".hidden/x.skel")})})}},
       "Not inside the folders opened: " + path(".hidden/x.skel")},
      {"read_thumbnails",
       {{"scenes", json::array({json::array({path(".absent")})})}},
       "Not inside the folders opened: " + path(".absent")},
      {"save_thumbnail",
       {{"files", json::array({outside})}, {"format", "Spine"}, {"picture", kPicture}},
       "Not inside the folders opened: " + outside},
      {"save_thumbnail",
       {{"files", json::array({path("hero.skel")})}, {"format", "Spine"}, {"picture", "data:text/html;base64,PGI+"}},
       "The thumbnail is no PNG picture as a data: URL"},
      {"save_thumbnail",
       {{"files", json::array({path("hero.skel")})}, {"format", "Spine"}, {"picture", kPicture + "\"<"}},
       "The thumbnail is no PNG picture as a data: URL"},
      {"thumbnails_cached",
       {{"scenes", json::array({path("hero.skel")})}},
       "command thumbnails_cached: argument scenes must be a list of lists of strings"},
      {"save_thumbnail",
       {{"files", json::array({1})}, {"format", "Spine"}, {"picture", kPicture}},
       "command save_thumbnail: argument files must be a list of strings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    const Result<json> answer = call(c.command, c.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.message);
  }
  EXPECT_FALSE(fs::exists(home.work() / "cache")) << "a refused call wrote to the cache";
}

}  // namespace
}  // namespace torvane

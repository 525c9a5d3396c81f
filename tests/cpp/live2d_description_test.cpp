// Finding a Live2D model's description by name beside the moc, then by content in
// the folders above it, as far as the granted roots reach and no further.
#include "intake/live2d_description.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

std::string cubism2(const std::string& moc) { return R"({"model": ")" + moc + R"(", "textures": []})"; }
std::string cubism3(const std::string& moc) { return R"({"Version": 3, "FileReferences": {"Moc": ")" + moc + R"("}})"; }

class Live2DDescriptionTest : public ::testing::Test {
 protected:
  Live2DDescriptionTest() {
    fs::remove_all(base);
    fs::create_directories(opened);
    roots.grant_folder(opened);
  }
  ~Live2DDescriptionTest() override { fs::remove_all(base); }

  // Writes each file below opened/ (a moc gets placeholder bytes) and looks for the
  // description of `moc` as a scene of `directory` (both below opened/).
  Result<std::string> find(const std::vector<std::pair<std::string, std::string>>& files, const std::string& moc,
                           const std::string& directory) {
    for (const auto& [name, text] : files) write_file(opened / name, text);
    return find_live2d_description(roots, (opened / moc).string(), (opened / directory).string());
  }

  const fs::path base = fs::temp_directory_path() / ("torvane-live2d-" + std::to_string(::getpid()));
  const fs::path opened = base / "opened";
  FileRoots roots;
};

TEST_F(Live2DDescriptionTest, FindsTheDescriptionByNameThenByContentNearestFirst) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string moc, directory, found;
  };
  const std::vector<Case> cases = {
      {"stem.json beside the moc, before stem.model.json",
       {{"a.moc", ""}, {"a.json", cubism2("a.moc")}, {"a.model.json", cubism2("a.moc")}},
       "a.moc",
       "",
       "a.json"},
      {"stem.model.json when stem.json is no description",
       {{"a.moc", ""}, {"a.json", R"({"name": "a"})"}, {"a.model.json", cubism2("a.moc")}},
       "a.moc",
       "",
       "a.model.json"},
      {"stem.model3.json for a moc3, not stem.json",
       {{"a.moc3", ""}, {"a.json", cubism2("a.moc3")}, {"a.model3.json", cubism3("a.moc3")}},
       "a.moc3",
       "",
       "a.model3.json"},
      {"a renamed Cubism 3 description, not the one of another moc",
       {{"model.moc3", ""},
        {"another.model3.json", cubism3("another.moc3")},
        {"character.model3.json", cubism3("model.moc3")},
        {"model.json", cubism2("model.moc3")}},
       "model.moc3",
       "",
       "character.model3.json"},
      {"the widget packages: the description a folder above the moc",
       {{"assets/moc/shizuku.moc", ""},
        {"assets/shizuku.physics.json", R"({"physics_hair": []})"},
        {"assets/shizuku.model.json", cubism2("moc/shizuku.moc")}},
       "assets/moc/shizuku.moc",
       "",
       "assets/shizuku.model.json"},
      {"a collection: *.model.json first, then model.json, then index.json",
       {{"Heroine (Summer Dress)/heroine_c004.moc", ""},
        {"Heroine (Summer Dress)/a.json", cubism2("heroine_c004.moc")},
        {"Heroine (Summer Dress)/index.json", cubism2("heroine_c004.moc")},
        {"Heroine (Summer Dress)/model.json", cubism2("./heroine_c004.moc")},
        {"Heroine (Summer Dress)/other.model.json", cubism2("other_c001.moc")}},
       "Heroine (Summer Dress)/heroine_c004.moc",
       "Heroine (Summer Dress)/",
       "Heroine (Summer Dress)/model.json"},
      {"index.json, then the others in byte order",
       {{"c/m.moc", ""}, {"c/b.json", cubism2("m.moc")}, {"c/index.json", cubism2("m.moc")}},
       "c/m.moc",
       "",
       "c/index.json"},
      {"byte order among the others",
       {{"c/m.moc", ""}, {"c/b.json", cubism2("m.moc")}, {"c/B.json", cubism2("m.moc")}},
       "c/m.moc",
       "",
       "c/B.json"},
      {"the moc's own folder before the one above",
       {{"up/moc/m.moc", ""}, {"up/m.model.json", cubism2("moc/m.moc")}, {"up/moc/index.json", cubism2("m.moc")}},
       "up/moc/m.moc",
       "up/",
       "up/moc/index.json"},
      {"a widget package opened at assets/: the description above the scene's directory",
       {{"moc/chitose.moc", ""}, {"chitose.model.json", cubism2("moc/chitose.moc")}},
       "moc/chitose.moc",
       "moc/",
       "chitose.model.json"},
      {"a sibling folder is not looked in",
       {{"x/moc/m.moc", ""},
        {"x/desc/m.model.json", cubism2("../moc/m.moc")},
        {"x/m.model.json", cubism2("moc/m.moc")}},
       "x/moc/m.moc",
       "x/",
       "x/m.model.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(opened);
    fs::create_directories(opened);
    auto found = find(c.files, c.moc, c.directory);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found.value(), (opened / c.found).string());
  }
}

TEST_F(Live2DDescriptionTest, NamesEveryPathTriedWithItsReasonWhenNoneIsFound) {
  write_file(base / "outside/m.model.json", cubism2("../opened/key/m.moc"));
  write_file(base / "m.model.json", cubism2("opened/key/m.moc"));  // above the granted root: never looked at
  fs::create_directories(opened / "key");
  fs::create_symlink(base / "outside/m.model.json", opened / "key/link.json");
  auto found = find({{"key/m.moc", ""},
                     {"key/big.json", std::string(kMaxDescriptionBytes + 1, ' ')},
                     {"key/m.physics.json", "{}"},
                     {"key/other.json", cubism2("other.moc")},
                     {"key/broken.json", "{\"model\": "}},
                    "key/m.moc", "key/");
  ASSERT_FALSE(found);
  const std::string key = (opened / "key").string() + "/";
  EXPECT_EQ(found.error(),
            "no model description names it; tried " + key + "m.json (No such file or directory), " + key +
                "m.model.json (No such file or directory), " + key + "big.json (larger than 1 MiB), " + key +
                "broken.json (not a Cubism 2 model description), " + key + "link.json (outside the opened folders), " +
                key + "m.physics.json (not a Cubism 2 model description), " + key + "other.json (describes other.moc)");
}

TEST_F(Live2DDescriptionTest, ReadsAtMostItsLimitOfFiles) {
  std::vector<std::pair<std::string, std::string>> files = {{"m.moc", ""}};
  for (std::size_t i = 0; i <= kMaxDescriptionReads; ++i) files.push_back({"n" + std::to_string(i) + ".json", "{}"});
  files.push_back({"z.json", cubism2("m.moc")});
  auto found = find(files, "m.moc", "");
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().ends_with("; stopped after 256 files")) << found.error();
}

// The command reads for the page, so it must not reach past what the page may read.
TEST_F(Live2DDescriptionTest, RefusesMocsAndDirectoriesOutsideTheGrantedRoots) {
  write_file(base / "outside/m.moc", "");
  write_file(base / "outside/m.json", cubism2("m.moc"));
  write_file(base / "m.model.json", cubism2("opened/a/m.moc"));
  write_file(opened / "a/m.moc", "");
  fs::create_directories(opened / "b");
  fs::create_symlink(base / "outside/m.moc", opened / "leak.moc");
  struct Case {
    fs::path moc, directory;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {base / "outside/m.moc", base / "outside/",
            "Outside the opened folders: " + (base / "outside/m.moc").string()},
           {opened / "leak.moc", opened / "", "Outside the opened folders: " + (opened / "leak.moc").string()},
           {opened / "a/m.moc", base / "", "Outside the opened folders: " + (opened / "a/m.moc").string()},
           {opened / "a/../../outside/m.moc", opened / "",
            "Outside the opened folders: " + (opened / "a/../../outside/m.moc").string()},
           {opened / "a/m.moc", opened / "b/",
            (opened / "a/m.moc").string() + " is not inside " + (opened / "b/").string()},
           {opened / "a/missing.moc", opened / "", (opened / "a/missing.moc").string() + ": No such file or directory"},
       }) {
    auto found = find_live2d_description(roots, c.moc.string(), c.directory.string());
    ASSERT_FALSE(found) << c.moc;
    EXPECT_EQ(found.error(), c.message);
  }
}

}  // namespace
}  // namespace torvane

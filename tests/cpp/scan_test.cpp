#include "intake/scan.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_sink.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordedEvent;
using testing::RecordingSink;

// A fresh folder under the system's temporary folder, removed with its contents.
class TempTree {
 public:
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "torvane-scan-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    // Others may walk it: the unreadable-folder test scans as another user.
    fs::permissions(base_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  ~TempTree() {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  const fs::path& base() const { return base_; }

  // An empty file at `relative` (folders made as needed).
  void file(const fs::path& relative) const {
    fs::create_directories((base_ / relative).parent_path());
    std::ofstream(base_ / relative).put('x');
  }
  void write(const fs::path& relative, const std::string& bytes) const {
    fs::create_directories((base_ / relative).parent_path());
    std::ofstream(base_ / relative, std::ios::binary) << bytes;
  }
  void folder(const fs::path& relative) const { fs::create_directories(base_ / relative); }
  void link(const fs::path& relative, const fs::path& target) const {
    fs::create_directories((base_ / relative).parent_path());
    fs::create_symlink(target, base_ / relative);
  }

 private:
  fs::path base_;
};

// Every scan, whatever its outcome, ends with exactly one "progress" false,
// after its report of what it passed over.
Result<DirFiles> scan(const std::string& path) {
  RecordingSink sink;
  auto result = get_subdir_files(path, sink);
  std::vector<RecordedEvent> events = sink.events();
  std::erase_if(events, [](const RecordedEvent& event) { return event.name == "passed_over"; });
  EXPECT_EQ(events, (std::vector<RecordedEvent>{{"progress", false}})) << "scanning " << path;
  EXPECT_EQ(sink.events().back().name, "progress") << "scanning " << path;
  return result;
}

DirFiles scan_map(const std::string& path) {
  auto result = scan(path);
  if (!result) {
    ADD_FAILURE() << "scan of " << path << " failed: " << result.error();
    return {};
  }
  return result.value();
}

json scan_json(const std::string& path) { return to_json(scan_map(path)); }

// Expected maps are written with keys relative to the root's key.
json with_key_prefix(const std::string& prefix, const json& relative) {
  json object = json::object();
  for (const auto& [key, scenes] : relative.items()) object[prefix + key] = scenes;
  return object;
}

struct TreeCase {
  std::string name;
  std::vector<std::string> files;  // below the root m
  std::string expected;            // JSON, keys relative to m's key
};

std::ostream& operator<<(std::ostream& out, const TreeCase& tree_case) { return out << tree_case.name; }

class SceneMap : public ::testing::TestWithParam<TreeCase> {};

TEST_P(SceneMap, GroupsFilesIntoScenes) {
  TempTree tree;
  tree.folder("m");
  for (const std::string& file : GetParam().files) tree.file(fs::path("m") / file);
  const std::string root = (tree.base() / "m").string();
  EXPECT_EQ(scan_json(root), with_key_prefix(root + "/", json::parse(GetParam().expected)));
}

std::string case_name(const ::testing::TestParamInfo<TreeCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, SceneMap,
    ::testing::Values(
        TreeCase{
            "SkeletonBesideAtlas", {"hero.atlas", "hero.skel", "hero.png"}, R"({"": [["hero", ".skel", ".atlas"]]})"},
        TreeCase{"SkelPreferredOverJson",
                 {"hero.atlas", "hero.skel", "hero.json"},
                 R"({"": [["hero", ".skel", ".atlas"]]})"},
        TreeCase{"JsonWithoutSkel", {"hero.atlas", "hero.json"}, R"({"": [["hero", ".json", ".atlas"]]})"},
        TreeCase{"LongExtensions",
                 {"hero.atlas.txt", "hero.skel.bytes"},
                 R"({"": [["hero", ".skel.bytes", ".atlas.txt"]]})"},
        TreeCase{"AtlasSpelledAsOnDisk", {"HERO.ATLAS", "hero.skel"}, R"({"": [["hero", ".skel", ".ATLAS"]]})"},
        TreeCase{"BackgroundLayers",
                 {"hero.atlas", "hero.skel", "hero_bg.atlas", "hero_bg.skel", "hero_bg2.atlas", "hero_bg2.skel"},
                 R"({"": [["hero", ".skel", ".atlas", "_bg.skel", "_bg2.skel"]]})"},
        TreeCase{"LayerNeedsTheMainExtension",
                 {"hero.atlas", "hero.skel", "hero_bg.json"},
                 R"({"": [["hero", ".skel", ".atlas"]]})"},
        TreeCase{"BgBaseIsNoScene", {"stage_bg.atlas", "stage_bg.skel"}, "{}"},
        TreeCase{"AtlasAlone", {"hero.atlas"}, "{}"}, TreeCase{"SkeletonAlone", {"hero.skel"}, "{}"},
        // Editions of one model sharing an atlas, as the editor's examples ship.
        TreeCase{"VariantSkeleton",
                 {"spineboy.atlas", "spineboy-pro.json", "spineboy-pro.skel", "spineboy.png"},
                 R"({"": [["spineboy", "-pro.skel", ".atlas"]]})"},
        TreeCase{"VariantWithHyphenatedBase",
                 {"mix-and-match.atlas", "mix-and-match-pro.json"},
                 R"({"": [["mix-and-match", "-pro.json", ".atlas"]]})"},
        TreeCase{"Cubism3", {"haru.moc3", "haru.model3.json", "haru.physics3.json"}, R"({"": [["haru", ".moc3"]]})"},
        TreeCase{"Cubism2", {"epsilon.moc", "epsilon.model.json"}, R"({"": [["epsilon", ".moc"]]})"},
        TreeCase{"Live2DBeforeSpineOfTheSameStem",
                 {"hero.moc3", "hero.atlas", "hero.skel"},
                 R"({"": [["hero", ".moc3"], ["hero", ".skel", ".atlas"]]})"},
        TreeCase{"InnerFolderStems",
                 {"a/x.moc3", "a/b/y.atlas", "a/b/y.skel"},
                 R"({"a/": [["b/y", ".skel", ".atlas"], ["x", ".moc3"]]})"},
        TreeCase{"DeepStem", {"a/b/c/z.moc3"}, R"({"a/": [["b/c/z", ".moc3"]]})"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SceneMap,
    ::testing::Values(
        TreeCase{
            "KeysForSubfoldersOnly", {"a/x.moc3", "b/y.moc"}, R"({"a/": [["x", ".moc3"]], "b/": [["y", ".moc"]]})"},
        TreeCase{"SubfolderWithoutModelsHasNoKey",
                 {"a/readme.txt", "a/b/page.png", "c/x.moc3"},
                 R"({"c/": [["x", ".moc3"]]})"},
        TreeCase{"LayerSuffixesInByteOrder",
                 {"hero.atlas", "hero.skel", "hero_bg_far.skel", "hero_bg2.skel", "hero_bg.skel"},
                 R"({"": [["hero", ".skel", ".atlas", "_bg.skel", "_bg2.skel", "_bg_far.skel"]]})"},
        TreeCase{"StemsInByteOrder",
                 {"hero2.moc3", "alpha.moc3", "hero10.moc3", "Zeta.moc3"},
                 R"({"": [["Zeta", ".moc3"], ["alpha", ".moc3"], ["hero10", ".moc3"], ["hero2", ".moc3"]]})"},
        TreeCase{"BgInAnyCaseIsNoScene",
                 {"stage_bg.atlas", "stage_bg.skel", "my_BGM.atlas", "my_BGM.skel", "Sky_Bg.atlas.txt", "Sky_Bg.json"},
                 "{}"},
        TreeCase{"MocAnywhereInTheName",
                 {"hero.moc3.bak", "Rin.MOC3"},
                 R"({"": [["Rin", ".MOC3"], ["hero", ".moc3.bak"]]})"},
        TreeCase{"Moc3TestedBeforeMoc", {"a.moc.moc3"}, R"({"": [["a.moc", ".moc3"]]})"},
        TreeCase{"AtlasIsNeverLive2D", {"x.moc3.atlas", "y.moc.atlas.txt"}, "{}"},
        // The stem keeps x.skel, so that key + stem + extension still names x.skel.skel.
        TreeCase{"RepeatedExtensionRemovedOnce",
                 {"x.skel.atlas", "x.skel.skel"},
                 R"({"": [["x.skel", ".skel", ".atlas"]]})"},
        TreeCase{"EditionBesideTheExactSkeleton",
                 {"hero.atlas", "hero-pro.skel", "hero.json"},
                 R"({"": [["hero", ".json", ".atlas"], ["hero-pro", ".skel", "./hero.atlas"]]})"},
        TreeCase{"VariantOfAnotherAtlasIsNotTaken",
                 {"hero.atlas", "hero-alt.atlas", "hero-alt.skel"},
                 R"({"": [["hero-alt", ".skel", ".atlas"]]})"},
        // The edition found first keeps the entry it always had; each other one is a scene of its own.
        TreeCase{"EditionWithASkelFirstTheOthersBeside",
                 {"hero.atlas", "hero-pro.json", "hero-pro.skel", "hero-ess.json"},
                 R"({"": [["hero", "-pro.skel", ".atlas"], ["hero-ess", ".json", "./hero.atlas"]]})"},
        TreeCase{"NotVariants", {"hero.atlas", "hero-.skel", "hero-x_bg.skel", "hero-x.txt", "hero-x"}, "{}"},
        TreeCase{"FirstCandidateInByteOrderWins",
                 {"hero.atlas", "hero.skel.bytes", "hero.skel", "hero.json"},
                 R"({"": [["hero", ".skel", ".atlas"]]})"},
        // Two bases that differ in case share the skeleton; bases are taken in byte order.
        TreeCase{"AtlasBasesDifferingInCase",
                 {"hero.atlas.txt", "hero.skel", "HERO.atlas"},
                 R"({"": [["hero", ".skel", ".atlas"], ["hero", ".skel", ".atlas.txt"]]})"},
        TreeCase{"SkeletonCaseDiffersFromAtlas",
                 {"Hero.atlas", "hero.SKEL", "HERO_BG.Skel"},
                 R"({"": [["hero", ".SKEL", ".atlas", "_BG.Skel"]]})"},
        TreeCase{"LowerCaseOfAnotherLength",
                 {"ẞtage.atlas", "ẞtage.skel", "ẞtage_BG.skel", "İdol.moc3"},
                 R"({"": [["İdol", ".moc3"], ["ẞtage", ".skel", ".atlas", "_BG.skel"]]})"},
        TreeCase{"SigmaBeforeTheExtension", {"ΟΔΟΣ.atlas", "ΟΔΟΣ.skel"}, R"({"": [["ΟΔΟΣ", ".skel", ".atlas"]]})"},
        // "\" is an ordinary character of a name here, not a separator.
        TreeCase{"BackslashIsPartOfAName",
                 {"c\\d.moc3", "a\\b/x.moc3"},
                 R"({"": [["c\\d", ".moc3"]], "a\\b/": [["x", ".moc3"]]})"},
        TreeCase{"NamesThatAreNotUtf8",
                 {"\xff.moc3", "ok.moc3", "\xfe/x.moc3", "a/\xfe/y.moc3"},
                 R"({"": [["ok", ".moc3"]], "\ufffd/": [["x", ".moc3"]], "a/": [["\ufffd/y", ".moc3"]]})"}),
    case_name);

TEST(Scan, TrailingSlashGivesTheSameKeys) {
  TempTree tree;
  tree.file("m/x.moc3");
  tree.file("m/a/y.moc3");
  const std::string root = (tree.base() / "m").string();
  const DirFiles expected = {{root + "/", {{"x", ".moc3"}}}, {root + "/a/", {{"y", ".moc3"}}}};
  EXPECT_EQ(scan_map(root), expected);
  EXPECT_EQ(scan_map(root + "/"), expected);
}

// Restores the working folder when it goes.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& path) : previous_(fs::current_path()) { fs::current_path(path); }
  ~WorkingFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST(Scan, KeysKeepTheCallersText) {
  TempTree tree;
  tree.file("m/x.moc3");
  tree.file("m/a/y.moc3");
  WorkingFolder inside(tree.base());
  EXPECT_EQ(scan_map("m"), (DirFiles{{"m/", {{"x", ".moc3"}}}, {"m/a/", {{"y", ".moc3"}}}}));
  EXPECT_EQ(scan_map("./m/../m"), (DirFiles{{"./m/../m/", {{"x", ".moc3"}}}, {"./m/../m/a/", {{"y", ".moc3"}}}}));
}

TEST(Scan, RootThatIsNoFolderGivesAnEmptyMap) {
  TempTree tree;
  tree.folder("empty");
  tree.file("file.moc3");
  tree.link("dangling", "nowhere");
  ASSERT_EQ(mkfifo((tree.base() / "fifo").c_str(), 0644), 0);
  for (const std::string name : {"empty", "missing", "file.moc3", "dangling", "fifo"}) {
    EXPECT_EQ(scan_json((tree.base() / name).string()), json::object()) << name;
  }
  EXPECT_EQ(scan_json(""), json::object());
}

TEST(Scan, OnlyRegularFilesCountAndNoneIsOpened) {
  TempTree tree;
  tree.file("m/hero.atlas");
  ASSERT_EQ(mkfifo((tree.base() / "m/hero.skel").c_str(), 0644), 0);  // opening it would block
  ASSERT_EQ(mkfifo((tree.base() / "m/x.moc3").c_str(), 0644), 0);
  tree.link("m/y.moc3", "/dev/null");
  EXPECT_EQ(scan_json((tree.base() / "m").string()), json::object());
}

// The page is given nothing hidden below the opened folder, so the scan lists none of it; the
// opened folder itself may be hidden (an archive's extraction folder is).
TEST(Scan, HiddenFilesAndFoldersHoldNoScenes) {
  TempTree tree;
  tree.file(".m/a/x.moc3");
  tree.file(".m/a/.cache/y.moc3");
  tree.file(".m/.git/z.moc3");
  tree.file(".m/a/.hero.atlas");
  tree.file(".m/a/.hero.skel");
  tree.file(".m/._w.moc3");
  const std::string root = (tree.base() / ".m").string();
  EXPECT_EQ(scan_map(root), (DirFiles{{root + "/a/", {{"x", ".moc3"}}}}));
}

TEST(Scan, FollowsLinksToFilesAndFolders) {
  TempTree tree;
  tree.file("elsewhere/real.skel");
  tree.file("elsewhere/models/z.moc3");
  tree.file("m/hero.atlas");
  tree.link("m/hero.skel", "../elsewhere/real.skel");
  tree.link("m/linked", "../elsewhere/models");
  tree.link("m/gone.moc3", "nowhere.moc3");  // a type that cannot be read is skipped
  const std::string root = (tree.base() / "m").string();
  EXPECT_EQ(scan_map(root),
            (DirFiles{{root + "/", {{"hero", ".skel", ".atlas"}}}, {root + "/linked/", {{"z", ".moc3"}}}}));
}

TEST(Scan, LinkCyclesAreCutAndOtherLinksWalked) {
  TempTree tree;
  tree.file("m/a/x.moc3");
  tree.link("m/a/up", "..");
  tree.link("m/a/self", ".");
  tree.link("m/loop", ".");
  tree.link("m/b/c/top", "../../..");
  tree.link("m/b/to_a", "../a");  // no cycle: a is not on the path m, b
  const std::string root = (tree.base() / "m").string();
  EXPECT_EQ(scan_map(root), (DirFiles{{root + "/a/", {{"x", ".moc3"}}}, {root + "/b/", {{"to_a/x", ".moc3"}}}}));
}

// Found while fuzzing: a folder and two links to it on every level make three
// paths to each level below, so twenty levels would be walked 3^20 times.
TEST(Scan, LinksThatMultiplyPathsFailTheScanInsteadOfRunningForHours) {
  TempTree tree;
  fs::path level = "m";
  for (int depth = 0; depth < 20; ++depth) {
    const std::string next = "d" + std::to_string(depth);
    tree.folder(level / next);
    tree.link(level / "l1", next);
    tree.link(level / "l2", next);
    level /= next;
  }
  tree.file(level / "x.moc3");
  auto result = scan((tree.base() / "m").string());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Too many folders reached through links: over 100000 entries listed again");
}

// An archive of a few kilobytes can hold tens of thousands of nested folders;
// the walk must not need call stack per level. A small stack shows it without
// building such a tree (or running out of descriptors first).
TEST(Scan, DeepTreesDoNotUseTheCallStack) {
  constexpr int kDepth = 800;
  constexpr std::size_t kStackSize = std::size_t{256} << 10;
  TempTree tree;
  fs::path deepest = "m/top";
  for (int depth = 1; depth < kDepth; ++depth) deepest /= "d";
  tree.file(deepest / "x.moc3");

  struct Job {
    std::string root;
    std::optional<Result<DirFiles>> result;
  } job{(tree.base() / "m").string(), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStackSize);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        RecordingSink sink;
        job->result = get_subdir_files(job->root, sink);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(started, 0);
  pthread_join(thread, nullptr);

  ASSERT_TRUE(job.result && job.result->ok()) << (job.result ? job.result->error() : "no result");
  const std::string stem = fs::relative(deepest, "m/top").generic_string() + "/x";
  json expected = json::object();
  expected[job.root + "/top/"] = json::array({json::array({stem, ".moc3"})});
  EXPECT_EQ(to_json(job.result->value()), expected);
}

// A scan with the folder at `relative` unreadable; as root, run as nobody
// instead, since root reads every folder whatever its mode. nullopt when
// that is not possible here.
std::optional<Result<DirFiles>> scan_with_unreadable(const TempTree& tree, const std::string& root,
                                                     const fs::path& relative) {
  const fs::path locked = tree.base() / relative;
  fs::permissions(locked, fs::perms::none);
  const bool as_root = geteuid() == 0;
  if (as_root && seteuid(65534) != 0) {
    fs::permissions(locked, fs::perms::owner_all);
    return std::nullopt;
  }
  auto result = scan(root);
  if (as_root && seteuid(0) != 0) std::abort();  // the rest of the run would not be root
  fs::permissions(locked, fs::perms::owner_all);
  return result;
}

TEST(Scan, UnreadableFolderAnywhereFailsTheWholeCall) {
  TempTree tree;
  tree.file("m/x.moc3");
  tree.file("m/a/y.moc3");
  tree.file("m/a/b/locked/z.moc3");
  tree.file("m/c/w.moc3");
  const std::string root = (tree.base() / "m").string();
  for (const fs::path relative : {"m/a/b/locked", "m"}) {
    auto result = scan_with_unreadable(tree, root, relative);
    if (!result) GTEST_SKIP() << "running as root and cannot scan as another user, so every folder is readable";
    ASSERT_FALSE(result->ok()) << relative;
    EXPECT_EQ(result->error(), "Permission denied (os error 13)") << relative;
  }
}

TEST(Scan, LaterListedFileWins) {
  TempTree tree;
  for (const char* name : {"hero.atlas", "hero.atlas.txt", "hero.skel", "HERO.SKEL"}) tree.file(fs::path("m") / name);
  // Which of two names came later depends on the file system's listing order.
  auto later = [&](const std::string& a, const std::string& b) {
    std::string last;
    for (const auto& entry : fs::directory_iterator(tree.base() / "m")) {
      const std::string name = entry.path().filename().string();
      if (name == a || name == b) last = name;
    }
    return last;
  };
  const std::string skeleton = later("hero.skel", "HERO.SKEL");
  const std::string atlas = later("hero.atlas", "hero.atlas.txt");
  const std::string root = (tree.base() / "m").string();
  EXPECT_EQ(scan_map(root), (DirFiles{{root + "/", {{skeleton.substr(0, 4), skeleton.substr(4), atlas.substr(4)}}}}));
}

// Small Spine files, made for what the pairing reads of them.

// A 4.x JSON skeleton whose default skin holds one region attachment per name.
std::string json_skeleton(const std::vector<std::string>& regions) {
  nlohmann::ordered_json slots = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < regions.size(); ++i) slots["slot" + std::to_string(i)][regions[i]] = json::object();
  const nlohmann::ordered_json skeleton = {
      {"skeleton", {{"hash", "h"}, {"spine", "4.2.22"}}},
      {"bones", json::array({{{"name", "root"}}})},
      {"skins", nlohmann::ordered_json::array({{{"name", "default"}, {"attachments", slots}}})},
      {"animations", json::object()}};
  return skeleton.dump();
}

// A binary skeleton's header alone: the 4.x layout, an 8-byte hash and then the version.
std::string binary_skeleton() { return std::string("\x11\x22\x33\x44\x55\x66\x77\x88\x07", 9) + "4.2.22"; }

// An atlas of one page with these regions, in the 4.x layout.
std::string atlas(const std::vector<std::string>& regions) {
  std::string text = "page.png\n\tsize: 64, 64\n\tfilter: Linear, Linear\n";
  for (const std::string& region : regions) text += region + "\n\tbounds: 0, 0, 8, 8\n";
  return text;
}

// A mesh's texture coordinates, `count` of them: "0, 0, ..., 0".
std::string uvs(std::size_t count) {
  std::string list = "0";
  for (std::size_t i = 1; i < count; ++i) list += ", 0";
  return list;
}

struct ContentCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // below the root m, with their bytes
  std::string expected;                                    // JSON, keys relative to m's key
};

std::ostream& operator<<(std::ostream& out, const ContentCase& content_case) { return out << content_case.name; }

class ContentPairing : public ::testing::TestWithParam<ContentCase> {};

TEST_P(ContentPairing, PairsSkeletonsWithTheAtlasTheirRegionsNameBest) {
  TempTree tree;
  tree.folder("m");
  for (const auto& [file, bytes] : GetParam().files) tree.write(fs::path("m") / file, bytes);
  const std::string root = (tree.base() / "m").string();
  EXPECT_EQ(scan_json(root), with_key_prefix(root + "/", json::parse(GetParam().expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentPairing,
    ::testing::Values(
        ContentCase{"SkeletonsSharingTheFoldersOnlyAtlas",
                    {{"symbols.atlas", atlas({"a1", "a2", "b1"})},
                     {"wild.json", json_skeleton({"a1", "a2"})},
                     {"scatter.json", json_skeleton({"b1"})}},
                    R"({"": [["scatter", ".json", "./symbols.atlas"], ["wild", ".json", "./symbols.atlas"]]})"},
        // A folder's one atlas is taken on the header alone: no names are read.
        ContentCase{"TheFoldersOnlyAtlasWhateverItHolds",
                    {{"symbols.atlas", atlas({"a1"})}, {"stray.json", json_skeleton({"z9"})}},
                    R"({"": [["stray", ".json", "./symbols.atlas"]]})"},
        ContentCase{"TheAtlasHoldingMostOfItsRegions",
                    {{"ui.atlas", atlas({"a1", "u1"})},
                     {"parts.atlas", atlas({"a1", "a2", "a3"})},
                     {"wild.json", json_skeleton({"a1", "a2", "a3"})}},
                    R"({"": [["wild", ".json", "./parts.atlas"]]})"},
        ContentCase{"TieToTheAtlasWithFewerRegionsItDoesNotUse",
                    {{"big.atlas", atlas({"a1", "a2", "z1"})},
                     {"small.atlas", atlas({"a1", "a2"})},
                     {"wild.json", json_skeleton({"a1", "a2"})}},
                    R"({"": [["wild", ".json", "./small.atlas"]]})"},
        ContentCase{"ThenToTheFirstNameInByteOrder",
                    {{"y.atlas", atlas({"a1"})}, {"x.atlas", atlas({"a1"})}, {"wild.json", json_skeleton({"a1"})}},
                    R"({"": [["wild", ".json", "./x.atlas"]]})"},
        ContentCase{"AtlasOfAFolderAbove",
                    {{"pack/symbols.atlas", atlas({"a1"})}, {"pack/game/wild.json", json_skeleton({"a1"})}},
                    R"({"pack/": [["game/wild", ".json", "../symbols.atlas"]]})"},
        ContentCase{"AtlasAboveItsDirectory",
                    {{"symbols.atlas", atlas({"a1"})}, {"game/deep/wild.json", json_skeleton({"a1"})}},
                    R"({"game/": [["deep/wild", ".json", "../../symbols.atlas"]]})"},
        ContentCase{"AnAtlasAboveMustHoldOneOfItsRegions",
                    {{"ui.atlas", atlas({"u1"})}, {"game/wild.json", json_skeleton({"a1"})}},
                    "{}"},
        // wild finds a match in its own folder, poorer than the one above; scatter none there.
        ContentCase{"TheNearestFolderWithAMatch",
                    {{"all.atlas", atlas({"a1", "a2", "b1"})},
                     {"game/x.atlas", atlas({"x1"})},
                     {"game/y.atlas", atlas({"a1"})},
                     {"game/wild.json", json_skeleton({"a1", "a2"})},
                     {"game/scatter.json", json_skeleton({"b1"})}},
                    R"({"game/": [["scatter", ".json", "../all.atlas"], ["wild", ".json", "./y.atlas"]]})"},
        ContentCase{
            "SkelAndJsonOfOneSkeletonAreOneScene",
            {{"symbols.atlas", atlas({"a1"})}, {"wild.json", json_skeleton({"a1"})}, {"wild.skel", binary_skeleton()}},
            R"({"": [["wild", ".skel", "./symbols.atlas"]]})"},
        ContentCase{
            "TheJsonWhenTheSkelIsNoSkeleton",
            {{"symbols.atlas", atlas({"a1"})}, {"wild.json", json_skeleton({"a1"})}, {"wild.skel", "not a skeleton"}},
            R"({"": [["wild", ".json", "./symbols.atlas"]]})"},
        ContentCase{"FilesWhoseHeaderSaysNoSpine",
                    {{"symbols.atlas", atlas({"a1"})},
                     {"config.json", R"({"skins": [], "skeleton": {"spine": "4.2.22"}})"},
                     {"data.json", R"({"skeleton": {"spine": "latest"}})"},
                     {"notes.skel", "not a skeleton"},
                     {"list.json", "[1, 2]"}},
                    "{}"},
        ContentCase{"AVersionFarIntoTheHeader",
                    {{"symbols.atlas", atlas({"a1"})},
                     {"wild.json",
                      R"({"skeleton": {"hash": ")" + std::string(400, 'h') + R"(", "spine": "4.2.22"}, "skins": []})"}},
                    R"({"": [["wild", ".json", "./symbols.atlas"]]})"},
        // The attachments slots start with count, and what lies past the first 64 KiB does not.
        ContentCase{"NamesFromTheSlotsAndTheFirstBytesOnly",
                    {{"late.atlas", atlas({"b1", "b2"})},
                     {"slot.atlas", atlas({"a1"})},
                     {"wild.json", R"({"skeleton": {"spine": "4.2.22"}, "slots": [{"name": "s", "attachment": "a1"}],
                                      "skins": [{"name": "default", "attachments": {"s": {"mesh": {"type": "mesh",
                                      "uvs": [)" +
                                       uvs(35000) + R"(]}, "b1": {}, "b2": {}}}}]})"}},
                    R"({"": [["wild", ".json", "./slot.atlas"]]})"},
        ContentCase{"ExtensionsInAnyCase",
                    {{"Parts.ATLAS", atlas({"a1"})}, {"HERO.SKEL", binary_skeleton()}},
                    R"({"": [["HERO", ".SKEL", "./Parts.ATLAS"]]})"},
        ContentCase{"BesideASceneNamedSo",
                    {{"hero.atlas", atlas({"h1", "e1"})},
                     {"hero.skel", binary_skeleton()},
                     {"effect.json", json_skeleton({"e1"})}},
                    R"({"": [["effect", ".json", "./hero.atlas"], ["hero", ".skel", ".atlas"]]})"},
        ContentCase{"BackgroundLayersAreNoScenes",
                    {{"symbols.atlas", atlas({"a1"})}, {"stage_bg.json", json_skeleton({"a1"})}},
                    "{}"},
        // 3.x keeps skins as an object by name; an attachment's path names its region.
        ContentCase{"Spine3SkinsAndPaths",
                    {{"ui.atlas", atlas({"wild"})},
                     {"parts.atlas", atlas({"images/wild"})},
                     {"wild.json", R"({"skeleton": {"spine": "3.8.99"},
                                      "skins": {"default": {"slot": {"wild": {"path": "images/wild"}}}}})"}},
                    R"({"": [["wild", ".json", "./parts.atlas"]]})"},
        // A sequence asks for its frames (its first: flame01); a bounding box for no region.
        ContentCase{"SequencesAndAttachmentsWithoutRegions",
                    {{"hits.atlas", atlas({"hit"})},
                     {"flames.atlas", atlas({"flame01", "flame02"})},
                     {"wild.json", R"({"skeleton": {"spine": "4.2.22"}, "skins": [{"name": "default", "attachments": {
                                        "fx": {"flame": {"sequence": {"count": 2, "start": 1, "digits": 2}}},
                                        "box": {"hit": {"type": "boundingbox", "vertexCount": 0}}}}]})"}},
                    R"({"": [["wild", ".json", "./flames.atlas"]]})"}),
    [](const ::testing::TestParamInfo<ContentCase>& info) { return info.param.name; });

// What a scan passes over it says once, on the event the page shows and on the log.
TEST(Scan, ReportsSkeletonsWithoutAnAtlasAndMocsWithoutADescription) {
  TempTree tree;
  tree.write("m/lonely.json", json_skeleton({"a1"}));
  tree.write("m/ui.atlas", atlas({"u1"}));
  tree.write("m/game/wild.json", json_skeleton({"a1"}));
  tree.write("m/game/config.json", R"({"volume": 1})");
  tree.write("m/live/haru.moc3", "moc");
  tree.write("m/old/koharu.moc", "moc");
  tree.write("m/old/koharu.json", "{}");
  const std::string root = (tree.base() / "m").string();
  RecordingSink sink;
  ::testing::internal::CaptureStderr();
  auto scenes = get_subdir_files(root, sink);
  const std::string log = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(scenes.ok()) << scenes.error();
  EXPECT_EQ(to_json(scenes.value()),
            with_key_prefix(root + "/", json::parse(R"({"live/": [["haru", ".moc3"]], "old/": [["koharu", ".moc"]],
                                                       "": [["lonely", ".json", "./ui.atlas"]]})")));
  const json passed_over = {
      {"root", root},
      {"skeletons", {{{"path", "game/wild.json"}, {"reason", "no atlas in its folder or above holds its regions"}}}},
      {"mocs", {{{"path", "live/haru.moc3"}, {"reason", "no .model3.json in its folder or above"}}}}};
  EXPECT_EQ(sink.events(), (std::vector<RecordedEvent>{{"passed_over", passed_over}, {"progress", false}}));
  EXPECT_EQ(log,
            "scan " + root +
                ": Spine skeletons left out, without a usable atlas (1): game/wild.json (no atlas in its folder or "
                "above holds its regions)\nscan " +
                root +
                ": Live2D mocs without a description (1): live/haru.moc3 (no .model3.json in its folder or above)\n");
}

TEST(Scan, AFolderOfSkeletonsWithoutAnAtlasListsNothingAndSaysWhich) {
  TempTree tree;
  for (const char* name : {"m/wild.json", "m/scatter.json"}) tree.write(name, json_skeleton({"a1"}));
  RecordingSink sink;
  auto scenes = get_subdir_files((tree.base() / "m").string(), sink);
  ASSERT_TRUE(scenes.ok()) << scenes.error();
  EXPECT_TRUE(scenes.value().empty());
  ASSERT_EQ(sink.events().size(), 2u);
  EXPECT_EQ(sink.events()[0].payload["skeletons"],
            json::parse(R"([{"path": "scatter.json", "reason": "no atlas in its folder"},
                            {"path": "wild.json", "reason": "no atlas in its folder"}])"));
}

TEST(Scan, ThousandsPassedOverAreCountedOnOneShortLogLine) {
  TempTree tree;
  for (int i = 0; i < 60; ++i) tree.write("m/s" + std::to_string(100 + i) + ".json", json_skeleton({"a1"}));
  RecordingSink sink;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(get_subdir_files((tree.base() / "m").string(), sink).ok());
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_NE(log.find("without a usable atlas (60): s100.json (no atlas in its folder), "), std::string::npos) << log;
  EXPECT_NE(log.find("s149.json (no atlas in its folder), and 10 more\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("s150.json"), std::string::npos) << log;
  EXPECT_EQ(sink.events()[0].payload["skeletons"].size(), 60u);  // the window counts them all
}

std::optional<fs::path> spine_fixtures() {
  const char* set = std::getenv("TORVANE_FIXTURES");
  const fs::path fixtures = fs::path(set ? set : TORVANE_DEFAULT_FIXTURES) / "spine";
  if (!fs::exists(fixtures / "4.2/spineboy")) return std::nullopt;
  return fixtures;
}

// The official 4.2 export folders ship both editions beside one atlas.
TEST(Scan, BothEditionsOfAnOfficialExport) {
  const auto fixtures = spine_fixtures();
  if (!fixtures) GTEST_SKIP() << "Spine fixtures not found (TORVANE_FIXTURES)";
  TempTree tree;
  const fs::path spineboy = *fixtures / "4.2/spineboy";
  tree.folder("m/spineboy");
  for (const char* edition : {"ess", "pro"}) {
    for (const char* form : {".skel", ".json"}) {
      fs::copy_file(spineboy / (std::string("spineboy-pro") + form),
                    tree.base() / "m/spineboy" / (std::string("spineboy-") + edition + form));
    }
  }
  for (const char* file : {"spineboy.atlas", "spineboy.png"})
    fs::copy_file(spineboy / file, tree.base() / "m/spineboy" / file);
  const std::string root = (tree.base() / "m").string();
  EXPECT_EQ(scan_json(root),
            with_key_prefix(root + "/", json::parse(R"({"spineboy/": [["spineboy", "-ess.skel", ".atlas"],
                                                                       ["spineboy-pro", ".skel", "./spineboy.atlas"]]})")));
}

// Two real skeletons of each version, one binary and one JSON, sharing an atlas
// that holds both sets of regions, beside another atlas: their names decide.
TEST(Scan, RealSkeletonsOfEveryVersionFindTheirSharedAtlas) {
  const auto fixtures = spine_fixtures();
  if (!fixtures) GTEST_SKIP() << "Spine fixtures not found (TORVANE_FIXTURES)";
  TempTree tree;
  const auto text = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  json expected = json::object();
  for (const std::string version : {"3.6", "3.7", "3.8", "4.0", "4.1", "4.2"}) {
    const fs::path from = *fixtures / version;
    const fs::path folder = fs::path("m") / version;
    tree.write(folder / "coin-pro.skel", text(from / "coin/coin-pro.skel"));
    tree.write(folder / "goblins-pro.json", text(from / "goblins/goblins-pro.json"));
    tree.write(folder / "symbols.atlas", text(from / "coin/coin.atlas") + "\n" + text(from / "goblins/goblins.atlas"));
    tree.write(folder / "ui.atlas", text(*fixtures / "4.2/spineboy/spineboy.atlas"));
    expected[version + "/"] =
        json::parse(R"([["coin-pro", ".skel", "./symbols.atlas"], ["goblins-pro", ".json", "./symbols.atlas"]])");
  }
  const std::string root = (tree.base() / "m").string();
  EXPECT_EQ(scan_json(root), with_key_prefix(root + "/", expected));
}

TEST(Scan, RealSpineExport) {
  const char* set = std::getenv("TORVANE_FIXTURES");
  const fs::path coin = fs::path(set ? set : TORVANE_DEFAULT_FIXTURES) / "spine/4.2/coin";
  if (!fs::exists(coin / "coin-pro.skel"))
    GTEST_SKIP() << "Spine fixtures not found at " << coin << " (set TORVANE_FIXTURES)";
  TempTree tree;
  tree.folder("m/coin");
  fs::copy_file(coin / "coin-pro.skel", tree.base() / "m/coin/coin.skel");
  fs::copy_file(coin / "coin.atlas", tree.base() / "m/coin/coin.atlas");
  fs::copy_file(coin / "coin.png", tree.base() / "m/coin/coin.png");
  const std::string root = (tree.base() / "m").string();
  EXPECT_EQ(scan_map(root), (DirFiles{{root + "/coin/", {{"coin", ".skel", ".atlas"}}}}));
}

}  // namespace
}  // namespace torvane

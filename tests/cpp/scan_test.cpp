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
  void folder(const fs::path& relative) const { fs::create_directories(base_ / relative); }
  void link(const fs::path& relative, const fs::path& target) const {
    fs::create_directories((base_ / relative).parent_path());
    fs::create_symlink(target, base_ / relative);
  }

 private:
  fs::path base_;
};

// Every scan, whatever its outcome, ends with exactly one "progress" false.
Result<DirFiles> scan(const std::string& path) {
  RecordingSink sink;
  auto result = get_subdir_files(path, sink);
  EXPECT_EQ(sink.events(), (std::vector<RecordedEvent>{{"progress", false}})) << "scanning " << path;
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
        TreeCase{"ExactSkeletonBeforeVariant",
                 {"hero.atlas", "hero-pro.skel", "hero.json"},
                 R"({"": [["hero", ".json", ".atlas"]]})"},
        TreeCase{"VariantOfAnotherAtlasIsNotTaken",
                 {"hero.atlas", "hero-alt.atlas", "hero-alt.skel"},
                 R"({"": [["hero-alt", ".skel", ".atlas"]]})"},
        TreeCase{"VariantsInByteOrderSkelFirst",
                 {"hero.atlas", "hero-pro.json", "hero-pro.skel", "hero-ess.json"},
                 R"({"": [["hero", "-pro.skel", ".atlas"]]})"},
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

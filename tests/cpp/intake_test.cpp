#include "intake/intake.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <functional>
#include <regex>
#include <thread>

#include "platform/unicode.hpp"
#include "platform/unique_fd.hpp"
#include "test_support.hpp"

namespace torvane {
namespace {

using namespace torvane::testing;
using nlohmann::json;

// The expected map, with "@" standing for the extraction folder's path.
json expected_map(const json& with_placeholder, const fs::path& extraction_folder) {
  json map = json::object();
  for (const auto& [key, entries] : with_placeholder.items()) {
    std::string real_key = key;
    if (real_key.starts_with("@")) real_key = extraction_folder.string() + real_key.substr(1);
    map[real_key] = entries;
  }
  return map;
}

struct OpenedCase {
  std::string label;
  std::string archive_name;
  std::string command;             // run in the tree's folder, the archive's path after it, then "*"
  std::vector<std::string> files;  // made empty, relative to the archive's root
  std::string expected;            // JSON; keys relative to the extraction folder ("@")
};

std::ostream& operator<<(std::ostream& out, const OpenedCase& c) { return out << c.label; }

class OpenedArchive : public ::testing::TestWithParam<OpenedCase> {};

TEST_P(OpenedArchive, IsExtractedScannedAndListed) {
  if (!have_tool("7zz") || !have_tool("bsdtar")) GTEST_SKIP() << "7zz or bsdtar is not installed";
  const OpenedCase& opened = GetParam();
  TempHome home;
  const fs::path source = home.work() / "source";
  fs::create_directories(source);
  for (const std::string& file : opened.files) write_file(source / file, "model");
  const fs::path archive = home.work() / opened.archive_name;
  if (opened.files.empty())
    CraftedZip().write(archive);
  else
    ASSERT_TRUE(run_in(source, opened.command + " " + shell_quote(archive.string()) + " *")) << opened.command;
  RecordingSink events;
  AppState state;

  Result<DirFiles> scenes = handle_dropped_path(archive.string(), events, state);

  expect_bracketed(events);
  ASSERT_TRUE(scenes.ok()) << scenes.error();
  ASSERT_EQ(state.temp_dir_paths().size(), 1u);
  const fs::path folder = state.temp_dir_paths()[0];
  EXPECT_EQ(folder.parent_path(), home.temp());
  EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6})"))) << folder;
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_EQ(to_json(scenes.value()), expected_map(json::parse(opened.expected), folder));
  EXPECT_EQ(home.temp_entries(), std::vector<fs::path>{folder});
  EXPECT_TRUE(fs::exists(archive)) << "the dropped archive is left alone";

  state.clear_temp_dirs();
  EXPECT_TRUE(home.temp_entries().empty());
}

// Archives are told by their bytes, whatever their names say.
INSTANTIATE_TEST_SUITE_P(
    Intake, OpenedArchive,
    ::testing::Values(
        OpenedCase{
            "upper_case_zip", "pack.ZIP", "7zz a -tzip", {"hero.moc3", "notes.txt"}, R"({"@/": [["hero", ".moc3"]]})"},
        OpenedCase{"tar_7z_single_top_folder",
                   "hero.tar.7z",
                   "7zz a -t7z",
                   {"Hero/hero.atlas", "Hero/hero.skel"},
                   R"({"@/Hero/": [["hero", ".skel", ".atlas"]]})"},
        OpenedCase{"upper_case_7z_two_top_folders",
                   "hero.7Z",
                   "7zz a -t7z",
                   {"A/a.moc3", "B/inner/b.moc3"},
                   R"({"@/A/": [["a", ".moc3"]], "@/B/": [["inner/b", ".moc3"]]})"},
        OpenedCase{"one_file", "one.zip", "7zz a -tzip", {"only.moc3"}, R"({"@/": [["only", ".moc3"]]})"},
        OpenedCase{"empty_archive", "empty.zip", "", {}, "{}"},
        // __MACOSX/ sorts first: the window would open on the AppleDouble stub.
        OpenedCase{"macos_zip",
                   "hero.zip",
                   "7zz a -tzip",
                   {"hero/hero.skel", "hero/hero.atlas", "__MACOSX/hero/._hero.skel", "hero/.DS_Store"},
                   R"({"@/hero/": [["hero", ".skel", ".atlas"]]})"},
        OpenedCase{"seven_zip_named_zip", "pack.zip", "7zz a -t7z", {"hero.moc3"}, R"({"@/": [["hero", ".moc3"]]})"},
        OpenedCase{"tar_named_zip", "pack.zip", "bsdtar -cf", {"hero.moc3"}, R"({"@/": [["hero", ".moc3"]]})"},
        OpenedCase{"zip_named_rar", "hero.rar", "7zz a -tzip", {"hero.moc3"}, R"({"@/": [["hero", ".moc3"]]})"},
        OpenedCase{"zip_without_extension",
                   "readme",
                   "bsdtar --format zip -cf",
                   {"hero.moc3"},
                   R"({"@/": [["hero", ".moc3"]]})"},
        OpenedCase{"zipx", "hero.zipx", "7zz a -tzip -mm=PPMd", {"hero.moc3"}, R"({"@/": [["hero", ".moc3"]]})"},
        OpenedCase{"tar_gz", "hero.tgz", "bsdtar -czf", {"Hero/hero.moc3"}, R"({"@/Hero/": [["hero", ".moc3"]]})"},
        OpenedCase{"tar_xz", "hero.tar.xz", "bsdtar -cJf", {"Hero/hero.moc3"}, R"({"@/Hero/": [["hero", ".moc3"]]})"},
        OpenedCase{
            "tar_zst", "hero.tar.zst", "bsdtar --zstd -cf", {"Hero/hero.moc3"}, R"({"@/Hero/": [["hero", ".moc3"]]})"},
        OpenedCase{
            "tar_bz2", "hero.tar.bz2", "bsdtar -cjf", {"Hero/hero.moc3"}, R"({"@/Hero/": [["hero", ".moc3"]]})"}),
    [](const ::testing::TestParamInfo<OpenedCase>& info) { return info.param.label; });

// ZIP names stored in a Windows code page without saying so, as Japanese,
// Chinese and Korean tools (and Windows' own, in CP437) write them: the
// folders are listed by their real names, and the log says which code page
// was taken. A Shift_JIS character may end in the byte of "\" (表 is 0x95
// 0x5C), which in a name without "/" would otherwise separate folders.
struct StoredNamesCase {
  std::string label;
  std::string codec;  // python's
  std::vector<std::string> names;
  std::string expected;  // JSON; keys relative to the extraction folder ("@")
  std::string logged;    // the code page the log names
};

std::ostream& operator<<(std::ostream& out, const StoredNamesCase& c) { return out << c.label; }

class StoredNames : public ::testing::TestWithParam<StoredNamesCase> {};

TEST_P(StoredNames, AreListedAsWritten) {
  const StoredNamesCase& stored = GetParam();
  TempHome home;
  const fs::path archive = home.work() / "pack.zip";
  make_zip_with_stored_names(archive, stored.codec, stored.names);
  RecordingSink events;
  AppState state;

  ::testing::internal::CaptureStderr();
  Result<DirFiles> scenes = handle_dropped_path(archive.string(), events, state);
  const std::string log = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(scenes.ok()) << scenes.error();
  EXPECT_EQ(to_json(scenes.value()), expected_map(json::parse(stored.expected), state.temp_dir_paths().at(0)));
  // The scan's own lines (mocs without a description) follow.
  EXPECT_TRUE(
      log.starts_with(archive.string() + ": names stored without their encoding read as " + stored.logged + "\n"))
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    Intake, StoredNames,
    ::testing::Values(
        StoredNamesCase{"shift_jis_top_folder",
                        "cp932",
                        {"キャラ/", "キャラ/hero.moc3", "キャラ/表情/face.moc3"},
                        R"({"@/キャラ/": [["hero", ".moc3"]], "@/キャラ/表情/": [["face", ".moc3"]]})",
                        "Shift_JIS"},
        StoredNamesCase{"shift_jis_deeper_folder",
                        "cp932",
                        {"pack/キャラ/hero.moc3", "pack/readme.txt"},
                        R"({"@/pack/キャラ/": [["hero", ".moc3"]]})",
                        "Shift_JIS"},
        StoredNamesCase{"shift_jis_byte_of_backslash",
                        "cp932",
                        {"表情.moc3", "能力.moc3"},
                        R"({"@/": [["能力", ".moc3"], ["表情", ".moc3"]]})",
                        "Shift_JIS"},
        StoredNamesCase{"gbk",
                        "gbk",
                        {"角色/主角.moc3", "角色/模型/配角.moc3"},
                        R"({"@/角色/": [["主角", ".moc3"]], "@/角色/模型/": [["配角", ".moc3"]]})",
                        "GBK"},
        StoredNamesCase{"big5",
                        "cp950",
                        {"角色/主角.moc3", "角色/龍.moc3"},
                        R"({"@/角色/": [["主角", ".moc3"], ["龍", ".moc3"]]})",
                        "Big5"},
        StoredNamesCase{"korean",
                        "cp949",
                        {"캐릭터/영웅.moc3", "캐릭터/모델.moc3"},
                        R"({"@/캐릭터/": [["모델", ".moc3"], ["영웅", ".moc3"]]})",
                        "EUC-KR"},
        StoredNamesCase{"cp437",
                        "cp437",
                        {"Grüße/Über.moc3", "café/modèle.moc3"},
                        R"({"@/Grüße/": [["Über", ".moc3"]], "@/café/": [["modèle", ".moc3"]]})",
                        "CP437"},
        StoredNamesCase{
            "utf8_without_its_flag", "utf-8", {"キャラ/hero.moc3"}, R"({"@/キャラ/": [["hero", ".moc3"]]})", "UTF-8"}),
    [](const ::testing::TestParamInfo<StoredNamesCase>& info) { return info.param.label; });

// Paths that are refused: the message and its kind, nothing left in the temp
// folder, nothing listed, and the path itself unchanged.
struct RefusedCase {
  std::string label;
  std::function<std::string(const TempHome&)> make;  // returns the path to drop
  std::string expected;                              // the message, or its prefix when it ends in ": "
  ErrorKind kind;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.label; }

class RefusedPath : public ::testing::TestWithParam<RefusedCase> {};

// The smallest file whose header says Spine.
constexpr const char* kSpineHeader = R"({"skeleton": {"spine": "4.2.22"}})";

std::string valid_zip_named(const TempHome& home, const std::string& name) {
  CraftedZip zip;
  zip.add({"hero.moc3", "model", 0, 0100644, std::nullopt, std::nullopt, std::nullopt});
  zip.write(home.work() / name);
  return (home.work() / name).string();
}

TEST_P(RefusedPath, FailsWithItsMessageAndLeavesNothing) {
  if (!have_tool("7zz")) GTEST_SKIP() << "7zz is not installed";
  const RefusedCase& refused = GetParam();
  TempHome home;
  const std::string path = refused.make(home);
  const auto work_before = tree_of(home.work());
  RecordingSink events;
  AppState state;

  Result<DirFiles> scenes = handle_dropped_path(path, events, state);

  expect_bracketed(events);
  ASSERT_FALSE(scenes.ok());
  if (refused.expected.ends_with(": ")) {
    EXPECT_TRUE(scenes.error().starts_with(refused.expected)) << scenes.error();
    EXPECT_GT(scenes.error().size(), refused.expected.size()) << "the reason follows the prefix";
  } else {
    EXPECT_EQ(scenes.error(), refused.expected);
  }
  EXPECT_EQ(kind_name(scenes.failure().kind), kind_name(refused.kind));
  EXPECT_TRUE(state.temp_dir_paths().empty());
  if (fs::exists(home.temp())) {
    EXPECT_TRUE(home.temp_entries().empty());
  }
  EXPECT_EQ(tree_of(home.work()), work_before);
}

INSTANTIATE_TEST_SUITE_P(
    Intake, RefusedPath,
    ::testing::Values(
        RefusedCase{"no_archive_named_zip",
                    [](const TempHome& home) {
                      write_file(home.work() / "hero.zip", "a page of notes, not an archive");
                      return (home.work() / "hero.zip").string();
                    },
                    "Failed to open archive: it is no ZIP, 7z, tar or RAR archive", ErrorKind::unsupported},
        RefusedCase{"later_part_of_split_archive",
                    [](const TempHome& home) {
                      valid_zip_named(home, "hero.7z.001");
                      valid_zip_named(home, "hero.7z.002");
                      return (home.work() / "hero.7z.002").string();
                    },
                    "Failed to open archive: this is a later part of a split archive: open hero.7z.001",
                    ErrorKind::invalid},
        RefusedCase{"last_part_of_split_zip_missing",
                    [](const TempHome& home) {
                      valid_zip_named(home, "hero.z01");
                      return (home.work() / "hero.z01").string();
                    },
                    "Failed to open archive: the last part of this split archive, hero.zip, is missing",
                    ErrorKind::not_found},
        RefusedCase{"missing", [](const TempHome& home) { return (home.work() / "gone.zip").string(); }, "Invalid path",
                    ErrorKind::not_found},
        // A model file that is of no scene says why.
        RefusedCase{"json_of_no_scene",
                    [](const TempHome& home) {
                      write_file(home.work() / "hero.skel", "a skeleton without its atlas");
                      write_file(home.work() / "package.json", "{}");
                      return (home.work() / "package.json").string();
                    },
                    "Not a Spine skeleton, and no Live2D moc in its folder is named after it", ErrorKind::not_found},
        RefusedCase{"skeleton_without_atlas",
                    [](const TempHome& home) {
                      write_file(home.work() / "hero.skel", kSpineHeader);
                      return (home.work() / "hero.skel").string();
                    },
                    "A Spine skeleton without a usable atlas: no atlas in its folder", ErrorKind::not_found},
        RefusedCase{"atlas_of_no_skeleton",
                    [](const TempHome& home) {
                      write_file(home.work() / "hero.atlas", "hero.png\nhero\n");
                      write_file(home.work() / "notes.json", "{}");
                      return (home.work() / "hero.atlas").string();
                    },
                    "No skeleton in its folder goes with this atlas", ErrorKind::not_found},
        RefusedCase{"layer_of_no_skeleton",
                    [](const TempHome& home) {
                      write_file(home.work() / "stage_bg.skel", kSpineHeader);
                      write_file(home.work() / "stage_bg.atlas", "stage_bg.png\nsky\n");
                      return (home.work() / "stage_bg.skel").string();
                    },
                    "A background layer (_bg) of no skeleton in its folder", ErrorKind::not_found},
        RefusedCase{"description_named_otherwise_than_its_moc",
                    [](const TempHome& home) {
                      write_file(home.work() / "heroine_c004.moc", "moc");
                      write_file(home.work() / "model.json", R"({"model": "heroine_c004.moc"})");
                      return (home.work() / "model.json").string();
                    },
                    "The Live2D description of heroine_c004.moc: open the moc or its folder", ErrorKind::not_found},
        RefusedCase{"picture_beside_a_model",
                    [](const TempHome& home) {
                      write_file(home.work() / "hero.moc3", "model");
                      write_file(home.work() / "hero.png", "picture");
                      return (home.work() / "hero.png").string();
                    },
                    "Unsupported file type", ErrorKind::unsupported},
        RefusedCase{"fifo_named_zip",
                    [](const TempHome& home) {
                      const fs::path fifo = home.work() / "pipe.zip";
                      ::mkfifo(fifo.c_str(), 0644);
                      return fifo.string();
                    },
                    "Invalid path", ErrorKind::unsupported},
        RefusedCase{"damaged_zip",
                    [](const TempHome& home) {
                      std::string bytes = read_file(valid_zip_named(home, "hero.zip"));
                      write_file(home.work() / "hero.zip", bytes.substr(0, bytes.size() - 10));
                      return (home.work() / "hero.zip").string();
                    },
                    "Failed to read ZIP: ", ErrorKind::damaged},
        RefusedCase{"zip_slip",
                    [](const TempHome& home) {
                      CraftedZip zip;
                      zip.add_file("hero/hero.moc3", "model");
                      zip.add_file("../escape.moc3", "model");
                      zip.write(home.work() / "slip.zip");
                      return (home.work() / "slip.zip").string();
                    },
                    "Failed to extract ZIP: ", ErrorKind::refused},
        // The link is one folder deep on disk, whatever its backslashes; it would lead
        // to a folder beside the temp folder, whose models the scan would list.
        RefusedCase{"link_leading_beside_the_temp_folder",
                    [](const TempHome& home) {
                      write_file(home.temp().parent_path() / "outside" / "hero.moc3", "model");
                      CraftedZip zip;
                      zip.add_file("x/a\\b\\c", "../../../outside", 0120777);
                      zip.write(home.work() / "link.zip");
                      return (home.work() / "link.zip").string();
                    },
                    "Failed to extract ZIP: ", ErrorKind::refused},
        RefusedCase{"encrypted_7z",
                    [](const TempHome& home) {
                      write_file(home.work() / "secret" / "hero.moc3", "model");
                      make_with_7zz(home.work() / "secret", home.work() / "secret.7z", "-t7z -pX -mhe=on");
                      fs::remove_all(home.work() / "secret");
                      return (home.work() / "secret.7z").string();
                    },
                    "Failed to extract 7Z: ", ErrorKind::unsupported},
        RefusedCase{"no_temp_folder",
                    [](const TempHome& home) {
                      fs::remove_all(home.temp());
                      return valid_zip_named(home, "hero.zip");
                    },
                    "Failed to create temp dir: ", ErrorKind::failed}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.label; });

// One model file, as a file manager's "Open with" passes it: the scenes directly in its
// folder (not below it, not the folder above), among them the file's, and the folder granted.
TEST(Intake, AModelFileOpensTheScenesOfItsFolder) {
  TempHome home;
  const fs::path folder = home.work() / "models";
  for (const char* file :
       {"hero.skel", "hero.atlas", "hero_bg1.skel", "hero_bg1.atlas", "duo.json", "duo.atlas", "haru.moc3",
        "haru.model3.json", "old.moc", "old.json", "koharu.moc", "koharu.model.json", "hero.png", "inner/deep.moc3"})
    write_file(folder / file, "model");
  write_file(home.work() / "above.moc3", "model");
  const std::string key = folder.string() + "/";
  const json scenes = json::parse(R"({")" + key + R"(": [["duo", ".json", ".atlas"], ["haru", ".moc3"],
      ["hero", ".skel", ".atlas", "_bg1.skel"], ["koharu", ".moc"], ["old", ".moc"]]})");
  for (const char* file : {"hero.skel", "hero.atlas", "hero_bg1.skel", "hero_bg1.atlas", "duo.json", "haru.moc3",
                           "haru.model3.json", "old.moc", "old.json", "koharu.model.json"}) {
    SCOPED_TRACE(file);
    RecordingSink events;
    AppState state;
    Result<DirFiles> opened = handle_dropped_path((folder / file).string(), events, state);
    expect_bracketed(events);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(to_json(opened.value()), scenes);
    EXPECT_TRUE(state.temp_dir_paths().empty());
    EXPECT_TRUE(state.roots().open((folder / "hero.png").string()));
    EXPECT_EQ(state.roots().open((home.work() / "above.moc3").string()).failure().kind, ErrorKind::refused);
  }
}

// Editions beside their atlas, a skeleton in both forms and skeletons sharing one
// atlas: each of their files opens the folder, none is "of no scene".
TEST(Intake, EveryFileOfEditionsAndSharedAtlasesOpensItsFolder) {
  TempHome home;
  const fs::path editions = home.work() / "editions";
  for (const char* file : {"hero.atlas", "hero-ess.skel", "hero-ess.json", "hero-pro.skel", "hero-pro.json"})
    write_file(editions / file, "model");
  const fs::path shared = home.work() / "shared";
  write_file(shared / "symbols.atlas", "page.png\nwild\nscatter\n");
  for (const char* file : {"wild.skel", "wild.json", "scatter.json"}) write_file(shared / file, kSpineHeader);
  struct Folder {
    fs::path folder;
    std::vector<std::string> files;
    std::string scenes;
  };
  for (const auto& [folder, files, scenes] :
       std::vector<Folder>{{editions,
                            {"hero.atlas", "hero-ess.skel", "hero-ess.json", "hero-pro.skel", "hero-pro.json"},
                            R"([["hero", "-ess.skel", ".atlas"], ["hero-pro", ".skel", "./hero.atlas"]])"},
                           {shared,
                            {"symbols.atlas", "wild.skel", "wild.json", "scatter.json"},
                            R"([["scatter", ".json", "./symbols.atlas"], ["wild", ".skel", "./symbols.atlas"]])"}}) {
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      RecordingSink events;
      AppState state;
      Result<DirFiles> opened = handle_dropped_path((folder / file).string(), events, state);
      expect_bracketed(events);
      ASSERT_TRUE(opened.ok()) << opened.error();
      EXPECT_EQ(to_json(opened.value()), json({{folder.string() + "/", json::parse(scenes)}}));
    }
  }
}

// While an extraction folder is listed, its lock is held: a start-up elsewhere
// leaves it alone. The lock file is no part of the content.
TEST(Intake, ExtractionFolderIsLockedWhileListed) {
  TempHome home;
  const std::string archive = valid_zip_named(home, "hero.zip");
  RecordingSink events;
  AppState state;

  ASSERT_TRUE(handle_dropped_path(archive, events, state).ok());

  const fs::path folder = state.temp_dir_paths().at(0);
  UniqueFd lock(::open((folder / kTempDirLockName).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(lock);
  EXPECT_NE(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
  remove_stale_temp_dirs(home.temp());
  EXPECT_TRUE(fs::exists(folder / "hero.moc3"));

  state.clear_temp_dirs();
  EXPECT_TRUE(home.temp_entries().empty());
}

// What a killed run leaves is deleted at the next start-up; nothing else is,
// however much it looks like one of ours.
TEST(Intake, StaleFoldersOfDeadRunsAreRemovedAndNothingElse) {
  TempHome home;
  auto stale = [&](const fs::path& folder) {
    write_file(folder / "hero" / "hero.moc3", "model");
    write_file(folder / kTempDirLockName, "");
  };
  stale(home.temp() / ".tmpDead01");
  stale(home.temp() / ".tmpDead02");
  stale(home.temp() / ".tmpDead03-gone");  // set aside by a close, its run ended before the deletion
  Result<TempDir> live = TempDir::create_in(home.temp());
  ASSERT_TRUE(live.ok()) << live.error();
  write_file(home.temp() / ".tmpOthers" / "data", "another program's");  // our name, no lock
  write_file(home.temp() / ".tmpNotDir", "a file");
  stale(home.temp() / "torvane-like");  // our lock, not our name
  stale(home.work() / ".tmpAside");     // reached through a link only
  fs::create_directory_symlink(home.work() / ".tmpAside", home.temp() / ".tmpLinked");

  remove_stale_temp_dirs(home.temp());

  std::vector<fs::path> left = home.temp_entries();
  std::sort(left.begin(), left.end());
  std::vector<fs::path> expected = {live.value().path(), home.temp() / ".tmpLinked", home.temp() / ".tmpNotDir",
                                    home.temp() / ".tmpOthers", home.temp() / "torvane-like"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(fs::exists(home.work() / ".tmpAside" / "hero" / "hero.moc3"));
}

// A folder is deleted by a few workers sharing its subfolders: all of it goes,
// however deep and wide, and nothing a link inside it points at.
TEST(Intake, DeletingAFolderTakesAllOfItAndNothingBeyondItsLinks) {
  TempHome home;
  write_file(home.work() / "outside" / "kept.moc3", "model");
  Result<TempDir> folder = TempDir::create_in(home.temp());
  ASSERT_TRUE(folder.ok()) << folder.error();
  const fs::path root = folder.value().path();
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 25; ++j) write_file(root / ("m" + std::to_string(i)) / ("f" + std::to_string(j)), "x");
  std::string deep = "deep";
  for (int depth = 0; depth < 100; ++depth) deep += "/d";
  write_file(root / deep / "last", "x");
  fs::create_directory_symlink(home.work() / "outside", root / "m3" / "link");
  fs::create_symlink(home.work() / "outside" / "kept.moc3", root / "file-link");

  { TempDir gone = std::move(folder).value(); }

  EXPECT_TRUE(home.temp_entries().empty());
  EXPECT_EQ(read_file(home.work() / "outside" / "kept.moc3"), "model");
}

// After the close, an extraction that has yet to start is cancelled at once.
TEST(Intake, NoExtractionStartsAfterTheClose) {
  TempHome home;
  const std::string archive = valid_zip_named(home, "hero.zip");
  RecordingSink events;
  AppState state;
  state.close();

  Result<DirFiles> scenes = handle_dropped_path(archive, events, state);

  expect_bracketed(events);
  ASSERT_FALSE(scenes.ok());
  EXPECT_EQ(scenes.error(), "Cancelled");
  EXPECT_EQ(scenes.failure().kind, ErrorKind::cancelled);
  for (const fs::path& left : home.temp_entries()) EXPECT_TRUE(left.string().ends_with("-gone")) << left;
  state.clear_temp_dirs();
  EXPECT_TRUE(home.temp_entries().empty());
}

// The close renames every folder at once, so that nothing is seen under its
// name; the deletion comes after, once the window has gone, or at the next
// start-up when the process ends first.
TEST(Intake, TheCloseSetsFoldersAsideAndTheirDeletionComesAfter) {
  TempHome home;
  AppState state;
  for (const char* name : {"a.zip", "b.zip"}) {
    RecordingSink events;
    ASSERT_TRUE(handle_dropped_path(valid_zip_named(home, name), events, state).ok());
  }
  const std::vector<fs::path> opened = state.temp_dir_paths();

  state.close();

  std::vector<fs::path> aside;
  for (const fs::path& folder : opened) aside.push_back(folder.string() + "-gone");
  EXPECT_EQ(state.temp_dir_paths(), aside);
  std::vector<fs::path> left = home.temp_entries();
  std::sort(left.begin(), left.end());
  std::sort(aside.begin(), aside.end());
  EXPECT_EQ(left, aside);
  EXPECT_TRUE(fs::exists(aside.front() / "hero.moc3"));
  remove_stale_temp_dirs(home.temp());  // a start-up meanwhile: still locked, still ours
  EXPECT_EQ(home.temp_entries().size(), 2u);

  state.clear_temp_dirs();

  EXPECT_TRUE(home.temp_entries().empty());
}

TEST(Intake, FolderIsScannedAsReceivedWithoutExtraction) {
  TempHome home;
  write_file(home.work() / "models" / "hero" / "hero.moc3", "model");
  write_file(home.work() / "models" / "pack.zip", "not opened: only folders are scanned");
  const std::string path = (home.work() / "models").string() + "/";
  RecordingSink events;
  AppState state;

  Result<DirFiles> scenes = handle_dropped_path(path, events, state);

  expect_bracketed(events);
  ASSERT_TRUE(scenes.ok()) << scenes.error();
  EXPECT_EQ(to_json(scenes.value()), json::parse(R"({")" + path + R"(hero/": [["hero", ".moc3"]]})"));
  EXPECT_TRUE(state.temp_dir_paths().empty());
  EXPECT_TRUE(home.temp_entries().empty());
}

TEST(Intake, LinkToArchiveIsFollowed) {
  TempHome home;
  CraftedZip zip;
  zip.add_file("hero.moc3", "model");
  zip.write(home.work() / "real.bin");
  fs::create_symlink(home.work() / "real.bin", home.work() / "hero.zip");
  RecordingSink events;
  AppState state;

  Result<DirFiles> scenes = handle_dropped_path((home.work() / "hero.zip").string(), events, state);

  expect_bracketed(events);
  ASSERT_TRUE(scenes.ok()) << scenes.error();
  EXPECT_EQ(scenes.value().size(), 1u);
}

TEST(Intake, ThreeArchivesStayListedInOrderUntilCleared) {
  TempHome home;
  AppState state;
  std::vector<fs::path> made;
  for (int i = 0; i < 3; ++i) {
    CraftedZip zip;
    zip.add_file("hero" + std::to_string(i) + ".moc3", "model");
    zip.write(home.work() / "same.zip");  // the same path, rewritten: each opening is its own folder
    RecordingSink events;
    Result<DirFiles> scenes = handle_dropped_path((home.work() / "same.zip").string(), events, state);
    ASSERT_TRUE(scenes.ok()) << scenes.error();
    expect_bracketed(events);
    made.push_back(state.temp_dir_paths().back());
    EXPECT_TRUE(fs::exists(made.back() / ("hero" + std::to_string(i) + ".moc3")));
  }
  EXPECT_EQ(state.temp_dir_paths(), made);

  state.clear_temp_dirs();

  EXPECT_TRUE(state.temp_dir_paths().empty());
  EXPECT_TRUE(home.temp_entries().empty());
}

TEST(Intake, ConcurrentCallsUseTheirOwnFolders) {
  TempHome home;
  for (const std::string name : {"a", "b"}) {
    CraftedZip zip;
    for (int i = 0; i < 50; ++i) zip.add_file(name + "/" + name + std::to_string(i) + ".moc3", random_bytes(5000, i));
    zip.write(home.work() / (name + ".zip"));
  }
  AppState state;
  RecordingSink events_a, events_b;
  std::optional<Result<DirFiles>> scenes_a, scenes_b;

  {
    std::jthread a([&] { scenes_a = handle_dropped_path((home.work() / "a.zip").string(), events_a, state); });
    std::jthread b([&] { scenes_b = handle_dropped_path((home.work() / "b.zip").string(), events_b, state); });
  }

  expect_bracketed(events_a);
  expect_bracketed(events_b);
  ASSERT_TRUE(scenes_a->ok() && scenes_b->ok());
  ASSERT_EQ(state.temp_dir_paths().size(), 2u);
  for (const auto& [name, scenes] : {std::pair{"a", &scenes_a->value()}, std::pair{"b", &scenes_b->value()}}) {
    ASSERT_EQ(scenes->size(), 1u);
    const auto& [key, entries] = *scenes->begin();
    EXPECT_TRUE(key.ends_with(std::string("/") + name + "/")) << key;
    EXPECT_EQ(entries.size(), 50u);
    EXPECT_TRUE(fs::exists(fs::path(key) / (std::string(name) + "7.moc3")));
  }
  EXPECT_NE(fs::path(scenes_a->value().begin()->first).parent_path().parent_path(),
            fs::path(scenes_b->value().begin()->first).parent_path().parent_path());
}

}  // namespace
}  // namespace torvane

// Small pieces of the shell: download names, content types, extraction-folder clean-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>

#include "intake/app_state.hpp"
#include "shell/download_path.hpp"
#include "shell/mime_type.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;

fs::path fresh_folder(const std::string& name) {
  auto folder = fs::temp_directory_path() / ("torvane-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// A download is written under a hidden name and takes the first free name only once complete.
TEST(DownloadPathTest, APublishedDownloadNeverReplacesAFile) {
  auto folder = fresh_folder("downloads");
  const mode_t umask_before = ::umask(022);
  for (const char* existing : {"hero.png", "hero (1).png", "notes", ".profile", "idle.webm"})
    std::ofstream(folder / existing) << "x";
  struct Case {
    std::string suggested, expected;
  };
  for (const auto& c : std::vector<Case>{{"hero.png", "hero (2).png"},
                                         {"notes", "notes (1)"},
                                         {".profile", ".profile (1)"},
                                         {"hero_idle.webm", "hero_idle.webm"},
                                         {"../../idle.webm", "idle (1).webm"},
                                         {"", "download"}}) {
    SCOPED_TRACE(c.suggested);
    auto staging = create_download_staging(folder, c.suggested);
    ASSERT_TRUE(staging) << staging.error();
    EXPECT_EQ(staging.value().parent_path(), folder);
    EXPECT_TRUE(staging.value().filename().string().starts_with(".")) << staging.value();
    auto published = publish_download(staging.value(), c.suggested);
    ASSERT_TRUE(published) << published.error();
    EXPECT_EQ(published.value(), folder / c.expected);
    EXPECT_FALSE(fs::exists(staging.value()));
    // What a new file gets, not a temporary file's owner-only mode.
    EXPECT_EQ(fs::status(published.value()).permissions(), fs::perms(0644));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 11);
  ::umask(umask_before);
  fs::remove_all(folder);
}

TEST(MimeTypeTest, ModulesAndDataGetTheirTypesWhateverTheCase) {
  struct Case {
    std::string path, type;
  };
  for (const auto& c : std::vector<Case>{{"main.js", "text/javascript"},
                                         {"vendor/spine/4.2/spine-webgl.mjs", "text/javascript"},
                                         {"locales/zh.json", "application/json"},
                                         {"cursors/rotate_right.svg", "image/svg+xml"},
                                         {"/m/hero.PNG", "image/png"},
                                         {"/m/hero.skel", "application/octet-stream"},
                                         {"vendor/pixi/LICENSE", "application/octet-stream"},
                                         {"/m.d/hero", "application/octet-stream"}}) {
    EXPECT_EQ(mime_type(c.path), c.type) << c.path;
  }
}

// On Linux an open file does not keep its folder from being deleted: the
// folder goes, and nothing is reported, while the open handle stays readable.
TEST(AppStateCleanupTest, ClearingDeletesEveryFolderSilentlyEvenWithAFileHeldOpen) {
  auto root = fresh_folder("cleanup");
  AppState state;
  std::vector<fs::path> folders;
  for (int i = 0; i < 3; ++i) {
    folders.push_back(root / ("extract-" + std::to_string(i)));
    fs::create_directories(folders.back() / "inner");
    std::ofstream(folders.back() / "inner" / "hero.skel") << "skel";
    state.add_temp_dir(TempDir(folders.back()));
  }
  int held = ::open((folders[1] / "inner" / "hero.skel").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);

  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  state.clear_temp_dirs();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  for (const auto& folder : folders) EXPECT_FALSE(fs::exists(folder)) << folder;
  EXPECT_TRUE(state.temp_dir_paths().empty());
  char byte = 0;
  EXPECT_EQ(::read(held, &byte, 1), 1);
  ::close(held);
  fs::remove_all(root);
}

// A folder that cannot be deleted stays, without a message, and does not stop the others.
TEST(AppStateCleanupTest, AFolderThatCannotBeDeletedStaysSilently) {
  if (::geteuid() == 0) GTEST_SKIP() << "runs as root, which may delete anything";
  auto root = fresh_folder("stuck");
  auto stuck = root / "stuck", free = root / "free";
  fs::create_directories(stuck);
  fs::create_directories(free);
  std::ofstream(stuck / "a.png") << "png";
  AppState state;
  state.add_temp_dir(TempDir(stuck));
  state.add_temp_dir(TempDir(free));
  // Its entries cannot be removed, so neither can it.
  fs::permissions(stuck, fs::perms::owner_read | fs::perms::owner_exec);

  ::testing::internal::CaptureStderr();
  state.clear_temp_dirs();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(fs::exists(stuck / "a.png"));
  EXPECT_FALSE(fs::exists(free));

  fs::permissions(stuck, fs::perms::owner_all);
  fs::remove_all(root);
}

}  // namespace
}  // namespace torvane

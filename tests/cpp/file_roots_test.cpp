// What the page may read: the roots' containment after resolving links, and
// the refusals of the command boundary and the intake's grants.
#include "intake/file_roots.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "intake/app_state.hpp"
#include "intake/intake.hpp"
#include "recording_sink.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;

// Served, or the kind of error the page's request fails with.
enum class Outcome { served, refused, missing, failed };

std::ostream& operator<<(std::ostream& out, Outcome outcome) {
  constexpr const char* names[] = {"served", "refused", "missing", "failed"};
  return out << names[static_cast<int>(outcome)];
}

Outcome outcome_of(const LocalFileAccess& access) {
  if (access) return Outcome::served;
  switch (access.failure().kind) {
    case ErrorKind::refused:
      return Outcome::refused;
    case ErrorKind::not_found:
      return Outcome::missing;
    default:
      return Outcome::failed;
  }
}

std::string read_all(OpenedFile file) {
  const int fd = file.release();
  std::string bytes(static_cast<std::size_t>(file.size()), '\0');
  const auto read = ::read(fd, bytes.data(), bytes.size());
  ::close(fd);
  return read == file.size() ? bytes : "short read";
}

class FileRootsTest : public ::testing::Test {
 protected:
  FileRootsTest() {
    fs::remove_all(base);
    for (const char* file : {"opened/hero.png", "opened/sub/hero.json", "beside.txt", "openedx/hero.png",
                             "pictures/sky.png", "pictures/sea.png", "shared/atlas.png", "opened/.git/hero.json",
                             "opened/sub/.hero.png", ".models/kept/hero.png"}) {
      fs::create_directories((base / file).parent_path());
      std::ofstream(base / file) << file;
    }
    fs::create_symlink("../beside.txt", base / "opened/outward");
    fs::create_symlink("sub/hero.json", base / "opened/inward");
    fs::create_symlink("../shared", base / "opened/shared");
    fs::create_symlink("opened", base / "opened-link");
    ::mkfifo((base / "opened/pipe").c_str(), 0600);
    roots.grant_folder(base / "opened-link");  // granted by its real path
    roots.grant_file(base / "pictures/sky.png");
    roots.grant_folder(base / ".models/kept");  // the user chose it: only what lies below counts
  }
  ~FileRootsTest() override { fs::remove_all(base); }

  Outcome open(const fs::path& path) const { return outcome_of(roots.open(path.string())); }

  const fs::path base = fs::temp_directory_path() / ("torvane-roots-" + std::to_string(::getpid()));
  FileRoots roots;
};

TEST_F(FileRootsTest, ServesOnlyInsideTheGrantedRootsAfterResolvingLinks) {
  struct Case {
    fs::path path;
    Outcome outcome;
  };
  for (const auto& c : std::vector<Case>{
           {base / "opened/hero.png", Outcome::served},
           {base / "opened-link/sub/hero.json", Outcome::served},
           {base / "opened/sub/../hero.png", Outcome::served},
           {base / "opened/inward", Outcome::served},
           {base / "opened/outward", Outcome::refused},
           {base / "opened/../beside.txt", Outcome::refused},
           {base / "beside.txt", Outcome::refused},
           {"/etc/passwd", Outcome::refused},
           {base / "openedx/hero.png", Outcome::refused},  // a name that begins like the root's
           {base / "opened/shared/atlas.png", Outcome::refused},
           {base / "pictures/sky.png", Outcome::served},
           {base / "pictures/sea.png", Outcome::refused},  // a picture grants that file alone
           {base / "pictures", Outcome::refused},
           {base / "opened/missing.png", Outcome::missing},
           {base / "missing/hero.png", Outcome::refused},  // outside, whether or not it exists
           {base / "opened/outward/nothing", Outcome::refused},
           {base / "opened/sub", Outcome::failed},
           {base / "opened/pipe", Outcome::failed},  // without waiting for a writer
           {base / "opened/.git/hero.json", Outcome::refused},
           {base / "opened/.git/missing.json", Outcome::refused},
           {base / "opened/sub/.hero.png", Outcome::refused},
           {base / ".models/kept/hero.png", Outcome::served},
           {"opened/hero.png", Outcome::refused},
       }) {
    EXPECT_EQ(open(c.path), c.outcome) << c.path;
  }
}

TEST_F(FileRootsTest, ServesTheFileItself) {
  auto access = roots.open((base / "opened/inward").string());
  ASSERT_TRUE(access);
  EXPECT_EQ(read_all(std::move(access).value()), "opened/sub/hero.json");
}

// A model folder may link to a shared texture folder: served once that folder is opened too.
TEST_F(FileRootsTest, ALinkedFolderIsServedOnceItIsOpenedItself) {
  EXPECT_EQ(open(base / "opened/shared/atlas.png"), Outcome::refused);
  roots.grant_folder(base / "shared");
  EXPECT_EQ(open(base / "opened/shared/atlas.png"), Outcome::served);
}

TEST_F(FileRootsTest, AGrantOfAMissingPathGrantsNothing) {
  roots.grant_folder(base / "later");
  fs::create_directories(base / "later");
  std::ofstream(base / "later/hero.png") << "png";
  EXPECT_EQ(open(base / "later/hero.png"), Outcome::refused);
}

TEST_F(FileRootsTest, TheIntakeGrantsWhatItOpenedAndNothingWhenItFails) {
  AppState state;
  testing::RecordingSink events;
  ASSERT_TRUE(handle_dropped_path((base / "opened").string(), events, state));
  EXPECT_EQ(outcome_of(state.roots().open((base / "opened/hero.png").string())), Outcome::served);
  EXPECT_EQ(outcome_of(state.roots().open((base / "beside.txt").string())), Outcome::refused);
  ASSERT_FALSE(handle_dropped_path((base / "beside.txt").string(), events, state));
  EXPECT_EQ(outcome_of(state.roots().open((base / "beside.txt").string())), Outcome::refused);
}

TEST(FileRootsOfferTest, OnlyTheExactPathOfferedCounts) {
  FileRoots roots;
  roots.offer("/home/a/models");
  EXPECT_TRUE(roots.offered("/home/a/models"));
  for (const char* other : {"/home/a/models/", "/home/a/models/../../..", "/home/a", "/home/a/models2"})
    EXPECT_FALSE(roots.offered(other)) << other;
}

}  // namespace
}  // namespace torvane

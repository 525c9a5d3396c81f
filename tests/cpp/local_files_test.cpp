// What the page gets of a local file: pictures decoded before they are given, with the
// reason when they do not decode, and inside the opened folders only the files a model uses.
#include "intake/local_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "intake/model_files.hpp"
#include "intake/picture_check.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const fs::path kPictures = TORVANE_TEST_PICTURES;
const std::string kCutShort = "the file ends before its picture does: it is cut short";

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The check's verdict on `bytes`: "" when the picture decodes, else the reason.
std::string verdict(const std::string& bytes) {
  const fs::path file = fs::temp_directory_path() / ("torvane-picture-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << bytes;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const Status checked = check_picture(fd);
  // The page then reads the file from where the descriptor stands.
  const off_t offset = ::lseek(fd, 0, SEEK_CUR);
  ::close(fd);
  fs::remove(file);
  EXPECT_EQ(offset, 0) << "the check moved the descriptor";
  return checked ? "" : checked.error();
}

const std::vector<std::string> kSound = {"sky.png",  "sky-interlaced.png", "sky.jpg", "sky-progressive.jpg",
                                         "sky.webp", "sky-lossless.webp",  "sky.gif"};

TEST(PictureCheckTest, EveryFormatDecodesWholeAndCutShortFails) {
  for (const auto& name : kSound) {
    SCOPED_TRACE(name);
    const std::string bytes = read_bytes(kPictures / name);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(verdict(bytes), "");
    EXPECT_EQ(verdict(bytes.substr(0, bytes.size() * 2 / 3)), kCutShort);
  }
}

TEST(PictureCheckTest, SaysWhatIsWrongWithAPictureThatDoesNotDecode) {
  std::string flipped = read_bytes(kPictures / "sky.png");
  flipped[flipped.size() - 20] ^= 0x55;  // inside the data: its checksum no longer holds
  struct Case {
    std::string name, bytes, reason;
  };
  for (const auto& c : std::vector<Case>{
           {"the 77-byte page", read_bytes(kPictures / "cut-short.png"), kCutShort},
           {"a damaged PNG", flipped, "the PNG data is damaged (IDAT: incorrect data check)"},
           {"a header of 20000 × 20000", read_bytes(kPictures / "huge.png"),
            "it is 20000 × 20000 pixels; pictures are read up to 16384 a side and 64 megapixels"},
           {"text", "this is no picture\n", "it is not a PNG, JPEG, WebP or GIF picture"},
           {"nothing", "", "it is not a PNG, JPEG, WebP or GIF picture"},
           {"a signature alone", "\x89PNG\r\n\x1a\n", kCutShort},
           // giflib fails this line, cut short, with no error code, for which it has no text.
           {"a GIF line cut short",
            "GIF89a\x10\0\x10\0\xf3\0\0\xff\0\0\xee\0\x11\xdd\0\x22\xcc\0\x33\xbb\0\x44\xaa\0\x55\x99\0\x66"
            "\x88\0\x77\x77\0\x88\x66\0\x99\x55\0\xaa\x44\0\xbb\x33\0\xcc\x22\0\xdd\x11\0\xee\0\0\xff\x21\xf9"
            "\x04\0\0\0\0\0\x2c\0\0\0\0\x10\0\xff\x10\xd8\xff\0\0\x04\xfb\xff"s,
            kCutShort},
           {"a GIF image past its screen, cut short",
            "GIF89a\x10\0\x10\0\xf3\0\0\xff\0\0\xee\0\x11\xdd\0\x22\xcc\0\x33\xbb\0\x44\xaa\0\x55\x99\0\x66"
            "\x88\0\x77\x77\0\x88\x66\0\x99\x55\0\xaa\x44\0\xbb\x33\0\xcc\x22\0\xdd\x11\0\xee\0\0\xff\x2c\xff"
            "\xff\x40\x18\0\x10\0\0\x04"s,
            kCutShort},
       }) {
    EXPECT_EQ(verdict(c.bytes), c.reason) << c.name;
  }
}

TEST(PictureCheckTest, KnowsAPictureByItsSignatureOnly) {
  struct Case {
    std::string head;
    bool picture;
  };
  for (const auto& c : std::vector<Case>{
           {"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR"s, true},
           {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, true},
           {"\xFF\xD8\xFF\0"s, false},
           {"GIF89a\x10\0"s, true},
           {"RIFF\x4a\0\0\0WEBPVP8L"s, true},
           {"RIFF\x4a\0\0\0WAVEfmt "s, false},
           {"\x89PNG", false},
           {"{\"skeleton\":", false},
       }) {
    const std::span head(reinterpret_cast<const std::uint8_t*>(c.head.data()), c.head.size());
    EXPECT_EQ(looks_like_picture(head), c.picture) << c.head;
  }
}

TEST(ModelFilesTest, KnowsTheFilesAModelUsesByName) {
  using Kind = ModelFileKind;
  struct Case {
    std::string name;
    std::optional<Kind> kind;
  };
  for (const auto& c : std::vector<Case>{
           {"hero.png", Kind::picture},       {"Hero.JPG", Kind::picture},  {"hero.jpeg", Kind::picture},
           {"hero.webp", Kind::picture},      {"sky.gif", Kind::picture},   {"hero.skel", Kind::data},
           {"hero.skel.bytes", Kind::data},   {"hero.atlas", Kind::data},   {"hero.atlas.txt", Kind::data},
           {"hero.json", Kind::data},         {"haru.moc3", Kind::data},    {"haru.model3.json", Kind::data},
           {"idle.motion3.json", Kind::data}, {"shizuku.moc", Kind::data},  {"idle_01.mtn", Kind::data},
           {"voice.mp3", Kind::data},         {"voice.wav", Kind::data},    {"voice.ogg", Kind::data},
           {"notes.txt", std::nullopt},       {"id_ed25519", std::nullopt}, {"hero.png.exe", std::nullopt},
           {"index.html", std::nullopt},      {"hero.svg", std::nullopt},   {"\xff.png", std::nullopt},
       }) {
    EXPECT_EQ(model_file_kind(c.name), c.kind) << c.name;
  }
}

std::string describe(const LocalFileAccess& access) {
  if (access) return "served";
  switch (access.failure().kind) {
    case ErrorKind::refused:
      return "refused: " + access.error();
    case ErrorKind::not_found:
      return "missing: " + access.error();
    case ErrorKind::damaged:
      return "not a picture: " + access.error();
    default:
      return "unreadable: " + access.error();
  }
}

class LocalFilesTest : public ::testing::Test {
 protected:
  LocalFilesTest() {
    fs::remove_all(base);
    fs::create_directories(base / "opened/.ssh");
    fs::create_directories(base / "opened/folder.json");
    fs::copy_file(kPictures / "sky.png", base / "opened/hero.png");
    fs::copy_file(kPictures / "cut-short.png", base / "opened/broken.png");
    // A page named as data, which WebKit would decode by its content all the same.
    fs::copy_file(kPictures / "cut-short.png", base / "opened/disguised.skel");
    for (const char* name : {"hero.skel", "hero.atlas", "notes.txt", ".ssh/key.json", ".hero.json"})
      std::ofstream(base / "opened" / name) << "data";
    roots.grant_folder(base / "opened");
  }
  ~LocalFilesTest() override { fs::remove_all(base); }

  const fs::path base = fs::temp_directory_path() / ("torvane-local-files-" + std::to_string(::getpid()));
  FileRoots roots;
};

TEST_F(LocalFilesTest, GivesModelFilesAndDecodedPicturesOnly) {
  struct Case {
    std::string name;
    std::string outcome;  // "served", "refused: <reason>", or the fault's status and message
  };
  for (const auto& c : std::vector<Case>{
           {"hero.png", "served"},
           {"hero.skel", "served"},
           {"hero.atlas", "served"},
           {"notes.txt", "refused: not a file a model uses"},
           {".ssh/key.json", "refused: hidden, or inside a hidden folder"},
           {".hero.json", "refused: hidden, or inside a hidden folder"},
           {"broken.png", "not a picture: " + kCutShort},
           {"disguised.skel", "not a picture: " + kCutShort},
           {"missing.png", "missing: No such file or directory"},
           {"folder.json", "unreadable: " + (base / "opened/folder.json").string() + " is not a file"},
           {"../outside.json", "refused: outside the folders and pictures opened"},
       }) {
    EXPECT_EQ(describe(open_for_page(roots, (base / "opened" / c.name).string())), c.outcome) << c.name;
  }
}

}  // namespace
}  // namespace torvane

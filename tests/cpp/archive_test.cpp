#include <sys/stat.h>

#include <set>
#include <sstream>

#include "archive/extract.hpp"
#include "archive/sevenzip_blocks.hpp"
#include "test_support.hpp"

namespace torvane {
namespace {

using namespace torvane::testing;

// A model-like tree: incompressible pages, JSON text with long repeats, a
// non-ASCII name, an empty file and nested folders.
void make_source_tree(const fs::path& root) {
  const std::string page = random_bytes(150000, 1);
  write_file(root / "hero" / "hero.png", page + page.substr(0, 70000));  // a match 150000 back
  write_file(root / "hero" / "hero.atlas", json_text(90000, 2));
  write_file(root / "hero" / "皮肤" / "布料.json", json_text(20000, 3));
  write_file(root / "hero" / "empty.txt", "");
  write_file(root / "zeros.bin", std::string(200000, '\0'));  // matches longer than 258
  fs::create_directories(root / "hero" / "unused");
}

bool skip_without(const std::vector<std::string>& tools) {
  for (const std::string& tool : tools)
    if (!have_tool(tool)) return true;
  return false;
}

struct MethodCase {
  std::string label;
  std::string tool;  // "7zz" or "python3"
  std::string options;
  ArchiveKind kind;
};

std::ostream& operator<<(std::ostream& out, const MethodCase& c) { return out << c.label; }

class EveryMethod : public ::testing::TestWithParam<MethodCase> {};

TEST_P(EveryMethod, ExtractsByteIdentical) {
  const MethodCase& method = GetParam();
  if (skip_without({method.tool})) GTEST_SKIP() << method.tool << " is not installed";
  TempHome home;
  const fs::path source = home.work() / "source";
  make_source_tree(source);
  const fs::path archive = home.work() / (method.kind == ArchiveKind::zip ? "pack.zip" : "pack.7z");
  if (method.tool == "7zz")
    make_with_7zz(source, archive, method.options);
  else
    make_with_python(source, archive, method.options);
  const fs::path destination = home.work() / "out";
  fs::create_directories(destination);

  Status extracted = extract_archive(archive, destination, method.kind);

  ASSERT_TRUE(extracted.ok()) << extracted.error();
  EXPECT_EQ(tree_of(destination), tree_of(source));
}

INSTANTIATE_TEST_SUITE_P(
    Archives, EveryMethod,
    ::testing::Values(MethodCase{"zip_copy", "7zz", "-tzip -mm=Copy", ArchiveKind::zip},
                      MethodCase{"zip_deflate", "7zz", "-tzip -mm=Deflate", ArchiveKind::zip},
                      MethodCase{"zip_deflate64", "7zz", "-tzip -mm=Deflate64", ArchiveKind::zip},
                      MethodCase{"zip_bzip2", "7zz", "-tzip -mm=BZip2", ArchiveKind::zip},
                      MethodCase{"zip_lzma", "7zz", "-tzip -mm=LZMA", ArchiveKind::zip},
                      MethodCase{"zip_xz", "7zz", "-tzip -mm=XZ", ArchiveKind::zip},
                      MethodCase{"zip_ppmd", "7zz", "-tzip -mm=PPMd", ArchiveKind::zip},
                      MethodCase{"python_stored", "python3", "ZIP_STORED", ArchiveKind::zip},
                      MethodCase{"python_deflated", "python3", "ZIP_DEFLATED", ArchiveKind::zip},
                      MethodCase{"python_bzip2", "python3", "ZIP_BZIP2", ArchiveKind::zip},
                      MethodCase{"python_lzma", "python3", "ZIP_LZMA", ArchiveKind::zip},
                      MethodCase{"7z_lzma", "7zz", "-t7z -m0=LZMA", ArchiveKind::seven_zip},
                      MethodCase{"7z_lzma2", "7zz", "-t7z -m0=LZMA2", ArchiveKind::seven_zip},
                      MethodCase{"7z_lzma2_blocks", "7zz", "-t7z -m0=LZMA2 -ms=off", ArchiveKind::seven_zip},
                      MethodCase{"7z_bcj2_blocks", "7zz", "-t7z -mf=BCJ2 -m0=LZMA -ms=2f", ArchiveKind::seven_zip},
                      MethodCase{"7z_ppmd", "7zz", "-t7z -m0=PPMd", ArchiveKind::seven_zip},
                      MethodCase{"7z_bzip2", "7zz", "-t7z -m0=BZip2", ArchiveKind::seven_zip},
                      MethodCase{"7z_bcj_lzma", "7zz", "-t7z -m0=BCJ -m1=LZMA", ArchiveKind::seven_zip},
                      MethodCase{"7z_bcj2_lzma", "7zz", "-t7z -mf=BCJ2 -m0=LZMA", ArchiveKind::seven_zip},
                      MethodCase{"7z_delta_lzma", "7zz", "-t7z -m0=Delta:4 -m1=LZMA", ArchiveKind::seven_zip},
                      MethodCase{"7z_arm_lzma2", "7zz", "-t7z -mf=ARM -m0=LZMA2", ArchiveKind::seven_zip},
                      MethodCase{"7z_plain_header", "7zz", "-t7z -m0=LZMA2 -mhc=off", ArchiveKind::seven_zip}),
    [](const ::testing::TestParamInfo<MethodCase>& info) { return info.param.label; });

// Zstandard in ZIP (method 93): no tool here writes it, so the entry is made by hand.
TEST(Archives, ZstandardZipEntryExtracts) {
  if (skip_without({"zstd"})) GTEST_SKIP() << "zstd is not installed";
  TempHome home;
  const std::string plain = json_text(50000, 7);
  write_file(home.work() / "plain", plain);
  ASSERT_TRUE(run_in(home.work(), "zstd -q -19 plain -o plain.zst"));
  CraftedZip zip;
  zip.add({"hero.json", read_file(home.work() / "plain.zst"), 93, 0100644, plain, std::nullopt});
  zip.write(home.work() / "z.zip");
  const fs::path destination = home.work() / "out";
  fs::create_directories(destination);

  Status extracted = extract_archive(home.work() / "z.zip", destination, ArchiveKind::zip);

  ASSERT_TRUE(extracted.ok()) << extracted.error();
  EXPECT_EQ(read_file(destination / "hero.json"), plain);
}

// Archives that must fail: the message prefix, and nothing outside the destination.
struct RefusedCase {
  std::string label;
  std::function<ArchiveKind(const fs::path& work, const fs::path& archive_base)> make;  // returns the kind
  std::string expected_prefix;
  std::string expected_text;  // a part of the message
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.label; }

std::set<std::string> names_outside(const fs::path& root, const fs::path& destination) {
  std::set<std::string> names;
  for (const auto& [name, contents] : tree_of(root))
    if (!(root / name).lexically_normal().string().starts_with(destination.string() + "/")) names.insert(name);
  return names;
}

class RefusedArchive : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedArchive, FailsWithItsPrefixAndWritesNothingOutside) {
  if (skip_without({"7zz"})) GTEST_SKIP() << "7zz is not installed";
  const RefusedCase& refused = GetParam();
  TempHome home;
  // The destination sits two levels down so that climbing entries have somewhere to land.
  const fs::path destination = home.work() / "a" / "b" / "out";
  fs::create_directories(destination);
  const fs::path archive_base = home.work() / "archive";
  const ArchiveKind kind = refused.make(home.work(), archive_base);
  const fs::path archive = archive_base.string() + (kind == ArchiveKind::zip ? ".zip" : ".7z");
  const auto before = names_outside(home.work(), destination);

  Status extracted = extract_archive(archive, destination, kind);

  ASSERT_FALSE(extracted.ok());
  EXPECT_TRUE(extracted.error().starts_with(refused.expected_prefix)) << extracted.error();
  EXPECT_NE(extracted.error().find(refused.expected_text), std::string::npos) << extracted.error();
  EXPECT_EQ(names_outside(home.work(), destination), before);
  EXPECT_FALSE(fs::exists("/tmp/torvane-escape"));
}

ArchiveKind crafted(const fs::path& base, const std::vector<CraftedZip::Entry>& entries) {
  CraftedZip zip;
  for (const auto& entry : entries) zip.add(entry);
  zip.write(base.string() + ".zip");
  return ArchiveKind::zip;
}

CraftedZip::Entry file_entry(std::string name, std::string data = "x", std::uint32_t mode = 0100644) {
  return {std::move(name), std::move(data), 0, mode, std::nullopt, std::nullopt};
}

ArchiveKind with_7zz(const fs::path& work, const fs::path& base, const std::string& options,
                     const std::function<void(const fs::path&)>& fill, const std::string& ext = ".7z") {
  const fs::path source = work / "source";
  fill(source);
  make_with_7zz(source, base.string() + ext, options);
  fs::remove_all(source);
  return ext == ".zip" ? ArchiveKind::zip : ArchiveKind::seven_zip;
}

const std::vector<RefusedCase>& refused_cases() {
  static const std::vector<RefusedCase> cases = {
      {"zip_slip",
       [](auto&, auto& base) {
         return crafted(base, {file_entry("ok.txt"), file_entry("../../escape.txt")});
       },
       "Failed to extract ZIP: ", "../../escape.txt"},
      {"absolute_name", [](auto&, auto& base) { return crafted(base, {file_entry("/tmp/torvane-escape")}); },
       "Failed to extract ZIP: ", "absolute"},
      {"backslash_climb", [](auto&, auto& base) { return crafted(base, {file_entry("..\\..\\escape.txt")}); },
       "Failed to extract ZIP: ", "climbs"},
      {"nested_too_deep",
       [](auto&, auto& base) {
         std::string name;
         for (int depth = 0; depth < 300; ++depth) name += "d/";
         return crafted(base, {file_entry("ok.txt"), file_entry(name + "x.moc3")});
       },
       "Failed to extract ZIP: ", "more than 256 folders deep"},
      {"drive_letter", [](auto&, auto& base) { return crafted(base, {file_entry("C:/escape.txt")}); },
       "Failed to extract ZIP: ", "absolute"},
      {"symlink_escape_pair",
       [](auto&, auto& base) {
         return crafted(base, {file_entry("link", "../..", 0120777), file_entry("link/escape.txt")});
       },
       "Failed to extract ZIP: ", "link points outside"},
      {"symlink_absolute_target",
       [](auto&, auto& base) { return crafted(base, {file_entry("link", "/tmp", 0120777)}); },
       "Failed to extract ZIP: ", "link points outside"},
      {"symlink_climb_after_name",
       [](auto&, auto& base) { return crafted(base, {file_entry("sub/link", "x/../..", 0120777)}); },
       "Failed to extract ZIP: ", "link points outside"},
      {"fifo_in_7z",
       [](auto& work, auto& base) {
         return with_7zz(work, base, "-t7z", [](const fs::path& source) {
           write_file(source / "a.txt", "a");
           ::mkfifo((source / "pipe").c_str(), 0644);
         });
       },
       "Failed to extract 7Z: ", "FIFO"},
      {"declared_size_beyond_free_space",
       [](auto&, auto& base) {
         return crafted(base, {{"bomb.bin", "tiny", 0, 0100644, std::nullopt, std::uint64_t{1} << 55}});
       },
       "Failed to extract ZIP: ", "not enough free disk space"},
      {"damaged_directory",
       [](auto&, auto& base) {
         write_file(base.string() + ".zip", "PK\x05\x06 this is not a ZIP archive at all");
         return ArchiveKind::zip;
       },
       "Failed to read ZIP: ", ""},
      {"bad_crc",
       [](auto& work, auto& base) {
         ArchiveKind kind = with_7zz(
             work, base, "-tzip -mm=Copy",
             [](const fs::path& source) { write_file(source / "a.txt", std::string(1000, 'a')); }, ".zip");
         std::string bytes = read_file(base.string() + ".zip");
         bytes[bytes.find(std::string(100, 'a')) + 50] = 'b';
         write_file(base.string() + ".zip", bytes);
         return kind;
       },
       "Failed to extract ZIP: ", "a.txt"},
      {"damaged_deflate64",
       [](auto& work, auto& base) {
         ArchiveKind kind = with_7zz(
             work, base, "-tzip -mm=Deflate64",
             [](const fs::path& source) { write_file(source / "a.txt", json_text(30000, 4)); }, ".zip");
         std::string bytes = read_file(base.string() + ".zip");
         for (std::size_t i = 200; i < 260; ++i) bytes[i] = static_cast<char>(~bytes[i]);
         write_file(base.string() + ".zip", bytes);
         return kind;
       },
       "Failed to extract ZIP: ", "a.txt"},
      {"encrypted_zip",
       [](auto& work, auto& base) {
         return with_7zz(
             work, base, "-tzip -psecret", [](const fs::path& source) { write_file(source / "a.txt", "secret"); },
             ".zip");
       },
       "Failed to extract ZIP: ", "a.txt"},
      {"encrypted_7z_headers",
       [](auto& work, auto& base) {
         return with_7zz(work, base, "-t7z -psecret -mhe=on",
                         [](const fs::path& source) { write_file(source / "a.txt", "secret"); });
       },
       "Failed to extract 7Z: ", ""},
      {"encrypted_7z_content",
       [](auto& work, auto& base) {
         return with_7zz(work, base, "-t7z -psecret",
                         [](const fs::path& source) { write_file(source / "a.txt", "secret"); });
       },
       "Failed to extract 7Z: ", ""},
      {"7z_arm64_filter",
       [](auto& work, auto& base) {
         return with_7zz(work, base, "-t7z -mf=ARM64 -m0=LZMA2",
                         [](const fs::path& source) { write_file(source / "a.bin", random_bytes(5000, 5)); });
       },
       "Failed to extract 7Z: ", ""},
      {"missing_zip", [](auto&, auto&) { return ArchiveKind::zip; }, "Failed to open ZIP file: ", "No such file"},
  };
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Archives, RefusedArchive, ::testing::ValuesIn(refused_cases()),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.label; });

// Symbolic links that stay inside are extracted as links.
TEST(Archives, InsideLinksAreKept) {
  TempHome home;
  CraftedZip zip;
  zip.add(file_entry("hero/hero.skel", "skeleton"));
  zip.add(file_entry("hero/alias.skel", "hero.skel", 0120777));
  zip.add(file_entry("other/up.skel", "../hero/hero.skel", 0120777));
  zip.write(home.work() / "links.zip");
  const fs::path destination = home.work() / "out";
  fs::create_directories(destination);

  Status extracted = extract_archive(home.work() / "links.zip", destination, ArchiveKind::zip);

  ASSERT_TRUE(extracted.ok()) << extracted.error();
  EXPECT_EQ(read_file(destination / "other" / "up.skel"), "skeleton");
  EXPECT_TRUE(fs::is_symlink(destination / "hero" / "alias.skel"));
}

// Stored modes never make the extracted tree unreadable or undeletable.
TEST(Archives, PermissionsAreFixed) {
  TempHome home;
  CraftedZip zip;
  zip.add(file_entry("locked/", "", 040000));
  zip.add(file_entry("locked/hero.moc3", "moc", 0100000));
  zip.write(home.work() / "modes.zip");
  const fs::path destination = home.work() / "out";
  fs::create_directories(destination);

  ASSERT_TRUE(extract_archive(home.work() / "modes.zip", destination, ArchiveKind::zip).ok());

  EXPECT_EQ(fs::status(destination / "locked").permissions() & fs::perms::owner_all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(destination / "locked" / "hero.moc3").permissions() & fs::perms::owner_read,
            fs::perms::owner_read);
}

// With entries spread over several workers, the first bad entry in archive
// order names the failure, whichever worker meets a bad entry first.
TEST(Archives, FirstFailingEntryInArchiveOrderDecides) {
  TempHome home;
  CraftedZip zip;
  for (int i = 0; i < 64; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    CraftedZip::Entry entry = file_entry(name, std::string(20000, static_cast<char>('a' + i % 26)));
    if (i == 20 || i == 40 || i == 60) entry.uncompressed = std::string(20000, 'z');  // a CRC that does not match
    zip.add(entry);
  }
  zip.write(home.work() / "bad.zip");

  for (int attempt = 0; attempt < 5; ++attempt) {
    const fs::path destination = home.work() / ("out" + std::to_string(attempt));
    fs::create_directories(destination);
    Status extracted = extract_archive(home.work() / "bad.zip", destination, ArchiveKind::zip);
    ASSERT_FALSE(extracted.ok());
    EXPECT_TRUE(extracted.error().starts_with("Failed to extract ZIP: \"f20.txt\"")) << extracted.error();
  }
}

// The block starts read from a 7z header, against the blocks 7-Zip's own
// listing names (entries without data are in no block).
std::vector<std::size_t> blocks_listed_by_7zz(const fs::path& archive) {
  std::istringstream in(output_of("7zz l -slt " + shell_quote(archive.string())));
  std::vector<std::size_t> starts;
  std::string line, previous_block;
  std::size_t index = 0;
  bool in_entries = false;
  while (std::getline(in, line)) {
    if (line.starts_with("----------")) in_entries = true;
    if (!in_entries || !line.starts_with("Block = ")) continue;
    const std::string block = line.substr(8);
    if (!block.empty() && block != previous_block) {
      starts.push_back(index);
      previous_block = block;
    }
    ++index;
  }
  return starts;
}

TEST(SevenZipBlocks, StartsMatchSevenZipsListing) {
  if (skip_without({"7zz"})) GTEST_SKIP() << "7zz is not installed";
  for (const std::string options :
       {"-ms=on", "-ms=off", "-ms=2f", "-ms=2f -mhc=off", "-ms=off -mf=BCJ2 -m0=LZMA", "-ms=off -psecret"}) {
    TempHome home;
    make_source_tree(home.work() / "source");
    write_file(home.work() / "source" / "hero" / "more.json", json_text(30000, 9));
    const fs::path archive = home.work() / "blocks.7z";
    make_with_7zz(home.work() / "source", archive, "-t7z " + options);

    Result<std::vector<std::size_t>> starts = sevenzip_block_starts(archive);

    ASSERT_TRUE(starts.ok()) << options << ": " << starts.error();
    EXPECT_EQ(starts.value(), blocks_listed_by_7zz(archive)) << options;
  }
}

TEST(SevenZipBlocks, EncryptedHeaderIsNotRead) {
  if (skip_without({"7zz"})) GTEST_SKIP() << "7zz is not installed";
  TempHome home;
  write_file(home.work() / "source" / "a.txt", "secret");
  make_with_7zz(home.work() / "source", home.work() / "e.7z", "-t7z -psecret -mhe=on");

  EXPECT_FALSE(sevenzip_block_starts(home.work() / "e.7z").ok());
}

}  // namespace
}  // namespace torvane

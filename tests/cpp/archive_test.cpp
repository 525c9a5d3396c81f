#include <fcntl.h>
#include <sys/stat.h>

#include <set>
#include <sstream>

#include "archive/extract.hpp"
#include "archive/sevenzip_layout.hpp"
#include "platform/unique_fd.hpp"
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
  std::string tool;  // "7zz", "python3" or "bsdtar"
  std::string options;
  ArchiveKind kind;
};

const char* extension_of(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::zip:
      return ".zip";
    case ArchiveKind::seven_zip:
      return ".7z";
    case ArchiveKind::tar:
      return ".tar";
    case ArchiveKind::rar:
      break;
  }
  return ".rar";
}

std::ostream& operator<<(std::ostream& out, const MethodCase& c) { return out << c.label; }

class EveryMethod : public ::testing::TestWithParam<MethodCase> {};

TEST_P(EveryMethod, ExtractsByteIdentical) {
  const MethodCase& method = GetParam();
  if (skip_without({method.tool})) GTEST_SKIP() << method.tool << " is not installed";
  TempHome home;
  const fs::path source = home.work() / "source";
  make_source_tree(source);
  const fs::path archive = home.work() / (std::string("pack") + extension_of(method.kind));
  if (method.tool == "7zz")
    make_with_7zz(source, archive, method.options);
  else if (method.tool == "bsdtar")
    ASSERT_TRUE(run_in(source, "bsdtar " + method.options + " " + shell_quote(archive.string()) + " ."));
  else
    make_with_python(source, archive, method.options);
  const fs::path destination = home.work() / "out";
  fs::create_directories(destination);

  Status extracted = extract_archive(archive, destination);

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
                      MethodCase{"7z_plain_header", "7zz", "-t7z -m0=LZMA2 -mhc=off", ArchiveKind::seven_zip},
                      // tar as it usually comes ("./" first), plain and in each compression.
                      MethodCase{"tar", "bsdtar", "-cf", ArchiveKind::tar},
                      MethodCase{"tar_gz", "bsdtar", "-czf", ArchiveKind::tar},
                      MethodCase{"tar_xz", "bsdtar", "-cJf", ArchiveKind::tar},
                      MethodCase{"tar_zst", "bsdtar", "--zstd -cf", ArchiveKind::tar},
                      MethodCase{"tar_bz2", "bsdtar", "-cjf", ArchiveKind::tar},
                      MethodCase{"7z_by_bsdtar", "bsdtar", "--format 7zip -cf", ArchiveKind::seven_zip},
                      MethodCase{"zip_by_bsdtar", "bsdtar", "--format zip -cf", ArchiveKind::zip}),
    [](const ::testing::TestParamInfo<MethodCase>& info) { return info.param.label; });

// How far an extraction has come, as the page's bar shows it: from nothing
// before the first write to every byte and entry, never going back, and in
// steps rather than one report per entry.
TEST(Archives, ReportsItsProgressFromStartToEnd) {
  if (skip_without({"7zz"})) GTEST_SKIP() << "7zz is not installed";
  TempHome home;
  const fs::path models = home.work() / "models";
  make_source_tree(models);
  const fs::path many = home.work() / "many";
  for (int i = 0; i < 3000; ++i) write_file(many / ("f" + std::to_string(i)), "x");
  struct Case {
    std::string label;
    fs::path source;
    std::string options;
    ArchiveKind kind;
  };
  for (const Case& c : {Case{"zip", models, "-tzip -mm=Deflate", ArchiveKind::zip},
                        Case{"7z_blocks", models, "-t7z -m0=LZMA2 -ms=off", ArchiveKind::seven_zip},
                        Case{"zip_many", many, "-tzip -mm=Copy", ArchiveKind::zip},
                        Case{"7z_solid_many", many, "-t7z -m0=LZMA2", ArchiveKind::seven_zip}}) {
    SCOPED_TRACE(c.label);
    std::uint64_t bytes = 0;
    for (const auto& [name, contents] : tree_of(c.source)) bytes += contents.size();
    const fs::path archive = home.work() / (c.label + (c.kind == ArchiveKind::zip ? ".zip" : ".7z"));
    make_with_7zz(c.source, archive, c.options);
    const fs::path destination = home.work() / ("out_" + c.label);
    fs::create_directories(destination);
    std::vector<ExtractionProgress> reports;

    Status extracted = extract_archive(archive, destination, {},
                                       [&reports](const ExtractionProgress& now) { reports.push_back(now); });

    ASSERT_TRUE(extracted.ok()) << extracted.error();
    ASSERT_GE(reports.size(), 2u);
    const ExtractionProgress& last = reports.back();
    EXPECT_EQ(reports.front(), (ExtractionProgress{0, bytes, 0, last.entries_total}));
    EXPECT_EQ(last, (ExtractionProgress{bytes, bytes, last.entries_total, last.entries_total}));
    EXPECT_GE(last.entries_total, tree_of(c.source).size());
    for (std::size_t i = 1; i < reports.size(); ++i) {
      EXPECT_GE(reports[i].bytes_written, reports[i - 1].bytes_written);
      EXPECT_GE(reports[i].entries_written, reports[i - 1].entries_written);
    }
    // A thousandth of the bytes or of the entries at a time, at most.
    EXPECT_LE(reports.size(), 2002u);
  }
}

// Zstandard in ZIP (method 93): no tool here writes it, so the entry is made by hand.
TEST(Archives, ZstandardZipEntryExtracts) {
  if (skip_without({"zstd"})) GTEST_SKIP() << "zstd is not installed";
  TempHome home;
  const std::string plain = json_text(50000, 7);
  write_file(home.work() / "plain", plain);
  ASSERT_TRUE(run_in(home.work(), "zstd -q -19 plain -o plain.zst"));
  CraftedZip zip;
  zip.add({"hero.json", read_file(home.work() / "plain.zst"), 93, 0100644, plain, std::nullopt, std::nullopt});
  zip.write(home.work() / "z.zip");
  const fs::path destination = home.work() / "out";
  fs::create_directories(destination);

  Status extracted = extract_archive(home.work() / "z.zip", destination);

  ASSERT_TRUE(extracted.ok()) << extracted.error();
  EXPECT_EQ(read_file(destination / "hero.json"), plain);
}

// A compressible file a little past a multiple of the 256 KiB output block:
// the last input byte goes in while the output is full, and zlib still holds
// the tail. Both writers make such streams; each size here failed once.
TEST(Archives, DeflateEntriesEndingJustPastAnOutputBlockExtract) {
  if (skip_without({"7zz", "bsdtar"})) GTEST_SKIP() << "7zz or bsdtar is not installed";
  TempHome home;
  const fs::path source = home.work() / "source";
  for (const std::size_t past : {32, 64, 144, 240})
    for (const std::size_t blocks : {1, 3})
      write_file(source / ("a" + std::to_string(blocks) + "_" + std::to_string(past) + ".bin"),
                 std::string(blocks * (std::size_t{1} << 18) + past, 'a'));
  for (const std::string tool : {"7zz a -bd -tzip -mm=Deflate", "bsdtar --format zip -cf"}) {
    SCOPED_TRACE(tool);
    const fs::path archive = home.work() / "pack.zip";
    fs::remove(archive);
    ASSERT_TRUE(run_in(source, tool + " " + shell_quote(archive.string()) + " *"));
    const fs::path destination = home.work() / "out";
    fs::remove_all(destination);
    fs::create_directories(destination);

    Status extracted = extract_archive(archive, destination);

    ASSERT_TRUE(extracted.ok()) << extracted.error();
    EXPECT_EQ(tree_of(destination), tree_of(source));
  }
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
  if (skip_without({"7zz", "bsdtar"})) GTEST_SKIP() << "7zz or bsdtar is not installed";
  const RefusedCase& refused = GetParam();
  TempHome home;
  // The destination sits two levels down so that climbing entries have somewhere to land.
  const fs::path destination = home.work() / "a" / "b" / "out";
  fs::create_directories(destination);
  const fs::path archive_base = home.work() / "archive";
  const ArchiveKind kind = refused.make(home.work(), archive_base);
  const fs::path archive = archive_base.string() + (kind == ArchiveKind::zip ? ".zip" : ".7z");
  const auto before = names_outside(home.work(), destination);

  Status extracted = extract_archive(archive, destination);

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
  return {std::move(name), std::move(data), 0, mode, std::nullopt, std::nullopt, std::nullopt};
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
      // "\" is no separator on Linux: the link lies one folder deep, and its target climbs three.
      {"backslash_link_zip",
       [](auto&, auto& base) { return crafted(base, {file_entry("x/a\\b\\c", "../../../outside", 0120777)}); },
       "Failed to extract ZIP: ", "link points outside"},
      {"backslash_link_7z",
       [](auto& work, auto& base) {
         const fs::path source = work / "source";
         fs::create_directories(source);
         fs::create_symlink("../../outside", source / "x\\y\\z");
         EXPECT_TRUE(run_in(source, "bsdtar --format 7zip -cf " + shell_quote(base.string() + ".7z") + " 'x\\y\\z'"));
         fs::remove_all(source);
         return ArchiveKind::seven_zip;
       },
       "Failed to extract 7Z: ", "link points outside"},
      // Links are made last, each in a folder reached without following links.
      {"link_inside_a_link",
       [](auto&, auto& base) {
         return crafted(base, {file_entry("a/l", "..", 0120777), file_entry("a/l/m", "..", 0120777)});
       },
       "Failed to extract ZIP: ", "\"a/l/m\" cannot be created"},
      // Nine entries naming one stream: a small file that writes nine times its content.
      {"entries_sharing_data",
       [](auto&, auto& base) {
         std::vector<CraftedZip::Entry> entries = {file_entry("f0", std::string(100000, 'z'))};
         for (std::size_t i = 1; i < 9; ++i) {
           entries.push_back(file_entry("f" + std::to_string(i)));
           entries.back().shares_data_of = 0;
         }
         return crafted(base, entries);
       },
       "Failed to read ZIP: ", "ZIP entries overlap: \"f1\" lies inside the data of \"f0\""},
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
         return crafted(base, {{"bomb.bin", "tiny", 0, 0100644, std::nullopt, std::uint64_t{1} << 55, std::nullopt}});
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
       "Failed to extract ZIP: ", "\"a.txt\": the entry is encrypted, and passwords are not supported"},
      {"encrypted_7z_headers",
       [](auto& work, auto& base) {
         return with_7zz(work, base, "-t7z -psecret -mhe=on",
                         [](const fs::path& source) { write_file(source / "a.txt", "secret"); });
       },
       "Failed to extract 7Z: ", "its list of entries is encrypted, and passwords are not supported"},
      {"encrypted_7z_content",
       [](auto& work, auto& base) {
         return with_7zz(work, base, "-t7z -psecret",
                         [](const fs::path& source) { write_file(source / "a.txt", "secret"); });
       },
       "Failed to extract 7Z: ", "\"a.txt\": the entry is encrypted, and passwords are not supported"},
      // Filters libarchive cannot undo are named in words, not by their codec IDs.
      {"7z_arm64_filter",
       [](auto& work, auto& base) {
         return with_7zz(work, base, "-t7z -mf=ARM64 -m0=LZMA2",
                         [](const fs::path& source) { write_file(source / "a.bin", random_bytes(5000, 5)); });
       },
       "Failed to extract 7Z: ", "\"a.bin\": 7z filter ARM64 is not supported"},
      {"7z_riscv_filter",
       [](auto& work, auto& base) {
         return with_7zz(work, base, "-t7z -mf=RISCV -m0=LZMA2",
                         [](const fs::path& source) { write_file(source / "a.bin", random_bytes(5000, 5)); });
       },
       "Failed to extract 7Z: ", "\"a.bin\": 7z filter RISC-V is not supported"},
      {"7z_deflate64",
       [](auto& work, auto& base) {
         return with_7zz(work, base, "-t7z -m0=Deflate64",
                         [](const fs::path& source) { write_file(source / "a.txt", json_text(5000, 6)); });
       },
       "Failed to extract 7Z: ", "\"a.txt\": 7z method Deflate64 is not supported"},
      // A 7z keeps its header at its end: cut short, it has lost it.
      {"7z_cut_short",
       [](auto& work, auto& base) {
         ArchiveKind kind = with_7zz(work, base, "-t7z -ms=off", [](const fs::path& source) {
           write_file(source / "a.bin", random_bytes(50000, 7));
           write_file(source / "b.bin", random_bytes(50000, 8));
         });
         const std::string bytes = read_file(base.string() + ".7z");
         write_file(base.string() + ".7z", bytes.substr(0, 60000));
         return kind;
       },
       "Failed to extract 7Z: ", "the archive ends before its last entry"},
      {"missing_zip", [](auto&, auto&) { return ArchiveKind::zip; }, "Failed to open archive: ", "No such file"},
  };
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Archives, RefusedArchive, ::testing::ValuesIn(refused_cases()),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.label; });

// RAR 4 and 5, as libarchive reads them, whatever the file's name.
TEST(Archives, RarArchivesExtract) {
  TempHome home;
  for (const int version : {4, 5}) {
    SCOPED_TRACE(version);
    const fs::path archive = home.work() / ("pack" + std::to_string(version) + ".zip");
    ASSERT_TRUE(make_stored_rar(archive, version, {"hero/hero.skel=skeleton", "hero/hero.atlas=atlas"}));
    const fs::path destination = home.work() / ("out" + std::to_string(version));
    fs::create_directories(destination);

    Status extracted = extract_archive(archive, destination);

    ASSERT_TRUE(extracted.ok()) << extracted.error();
    EXPECT_EQ(tree_of(destination), (std::map<std::string, std::string>{
                                        {"hero/", ""}, {"hero/hero.atlas", "atlas"}, {"hero/hero.skel", "skeleton"}}));
  }
}

// What macOS and Windows leave beside content is never written: a
// "__MACOSX/model/._hero.skel" would be taken for a skeleton.
TEST(Archives, JunkIsNotWritten) {
  if (skip_without({"bsdtar"})) GTEST_SKIP() << "bsdtar is not installed";
  TempHome home;
  const fs::path source = home.work() / "source";
  for (const char* junk :
       {"__MACOSX/hero/._hero.skel", "hero/._hero.atlas", "hero/.DS_Store", "hero/Thumbs.db", "hero/THUMBS.DB"})
    write_file(source / junk, "junk");
  write_file(source / "hero" / "hero.skel", "skeleton");
  write_file(source / "hero" / "hero.atlas", "atlas");
  const std::map<std::string, std::string> model = {
      {"hero/", ""}, {"hero/hero.atlas", "atlas"}, {"hero/hero.skel", "skeleton"}};
  for (const std::string options : {"--format zip -cf", "-czf", "--format 7zip -cf"}) {
    SCOPED_TRACE(options);
    const fs::path archive = home.work() / "mac";
    fs::remove(archive);
    ASSERT_TRUE(run_in(source, "bsdtar " + options + " " + shell_quote(archive.string()) + " __MACOSX hero"));
    const fs::path destination = home.work() / "out";
    fs::remove_all(destination);
    fs::create_directories(destination);

    Status extracted = extract_archive(archive, destination);

    ASSERT_TRUE(extracted.ok()) << extracted.error();
    EXPECT_EQ(tree_of(destination), model);
  }
}

// Of entries that name one file, as a ZIP updated in place or a tar appended
// to carries them, the last is written, as unzip -o would have it; the log
// says how many gave way. ZIP writers and tarfile alike write such archives.
TEST(Archives, TheLastOfEntriesOfOneNameWins) {
  if (skip_without({"python3"})) GTEST_SKIP() << "python3 is not installed";
  TempHome home;
  CraftedZip zip;
  zip.add_file("hero/hero.skel", "first");
  zip.add_file("hero/hero.atlas", "atlas");
  zip.add_file("./hero//hero.skel", "second");
  zip.add_file("hero/hero.skel", "third");
  zip.write(home.work() / "twice.zip");
  write_file(home.work() / "tar.py",
             "import io, sys, tarfile\n"
             "with tarfile.open(sys.argv[1], 'w') as t:\n"
             "  for name, data in [('hero/hero.skel', b'first'), ('hero/hero.atlas', b'atlas'),\n"
             "                     ('hero/hero.skel', b'second'), ('hero/hero.skel', b'third')]:\n"
             "    info = tarfile.TarInfo(name)\n"
             "    info.size = len(data)\n"
             "    t.addfile(info, io.BytesIO(data))\n");
  ASSERT_TRUE(run_in(home.work(), "python3 tar.py twice.tar"));
  for (const char* name : {"twice.zip", "twice.tar"}) {
    SCOPED_TRACE(name);
    const fs::path destination = home.work() / ("out_" + std::string(name));
    fs::create_directories(destination);

    ::testing::internal::CaptureStderr();
    Status extracted = extract_archive(home.work() / name, destination);
    const std::string log = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(extracted.ok()) << extracted.error();
    EXPECT_EQ(read_file(destination / "hero" / "hero.skel"), "third");
    EXPECT_EQ(read_file(destination / "hero" / "hero.atlas"), "atlas");
    EXPECT_EQ(log, std::string(name) + ": 2 entries have the name of a later one, which is kept\n");
  }
}

// An archive inside the archive becomes the folder of what it held, under its
// own name, three archives deep at most; one that cannot be opened stays the
// file it was, with a line on the log.
TEST(Archives, ArchivesInsideAreOpenedThreeDeep) {
  if (skip_without({"7zz"})) GTEST_SKIP() << "7zz is not installed";
  TempHome home;
  const fs::path work = home.work();
  const auto pack = [&work](const std::string& folder, const std::string& archive, const std::string& options) {
    make_with_7zz(work / folder, work / archive, options);
  };
  write_file(work / "level4" / "deepest.moc3", "model");
  pack("level4", "level4.zip", "-tzip");
  write_file(work / "level3" / "level3.moc3", "model");
  fs::copy(work / "level4.zip", work / "level3" / "inner.zip");
  pack("level3", "level3.7z", "-t7z");
  write_file(work / "level2" / "level2.moc3", "model");
  fs::create_directories(work / "level2" / "models");
  fs::copy(work / "level3.7z", work / "level2" / "models" / "pack.7z");
  pack("level2", "level2.zip", "-tzip");
  write_file(work / "outer" / "hero.moc3", "model");
  fs::copy(work / "level2.zip", work / "outer" / "pack.zip");
  write_file(work / "outer" / "broken.zip", "PK\x03\x04 and nothing else");
  pack("outer", "outer.zip", "-tzip");
  const fs::path destination = work / "out";
  fs::create_directories(destination);

  ::testing::internal::CaptureStderr();
  Status extracted = extract_archive(work / "outer.zip", destination);
  const std::string log = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(extracted.ok()) << extracted.error();
  std::map<std::string, std::string> tree = tree_of(destination);
  const std::string level4 = tree.at("pack.zip/models/pack.7z/inner.zip");
  tree.erase("pack.zip/models/pack.7z/inner.zip");
  EXPECT_EQ(level4, read_file(work / "level4.zip"));
  EXPECT_EQ(tree, (std::map<std::string, std::string>{{"broken.zip", "PK\x03\x04 and nothing else"},
                                                      {"hero.moc3", "model"},
                                                      {"pack.zip/", ""},
                                                      {"pack.zip/level2.moc3", "model"},
                                                      {"pack.zip/models/", ""},
                                                      {"pack.zip/models/pack.7z/", ""},
                                                      {"pack.zip/models/pack.7z/level3.moc3", "model"}}));
  EXPECT_TRUE(log.starts_with("outer.zip: \"broken.zip\" stays as it is: Failed to read ZIP: ")) << log;
}

// A split archive opens from its first part: 7-Zip's volumes of any kind
// ("name.7z.001", "name.zip.001", ...) and Info-ZIP's split ZIP ("name.z01",
// ..., "name.zip"), whose offsets count from each part's start.
TEST(Archives, SplitArchivesOpenFromTheirFirstPart) {
  if (skip_without({"7zz", "zip"})) GTEST_SKIP() << "7zz or zip is not installed";
  TempHome home;
  const fs::path source = home.work() / "source";
  make_source_tree(source);
  struct Case {
    std::string command, first_part;
  };
  for (const Case& c :
       {Case{"7zz a -bd -t7z -v100k split.7z", "split.7z.001"},
        Case{"7zz a -bd -tzip -v100k split.zip", "split.zip.001"}, Case{"zip -qr -s 100k spanned.zip", "spanned.z01"},
        Case{"zip -qr -s 100k spanned.zip", "spanned.zip"}}) {
    SCOPED_TRACE(c.first_part);
    const fs::path parts = home.work() / ("parts_" + c.first_part);
    fs::create_directories(parts);
    ASSERT_TRUE(run_in(source, c.command.substr(0, c.command.rfind(' ') + 1) +
                                   shell_quote((parts / c.command.substr(c.command.rfind(' ') + 1)).string()) + " ."));
    ASSERT_TRUE(fs::exists(parts / c.first_part));
    const fs::path destination = home.work() / ("out_" + c.first_part);
    fs::create_directories(destination);

    Status extracted = extract_archive(parts / c.first_part, destination);

    ASSERT_TRUE(extracted.ok()) << extracted.error();
    EXPECT_EQ(tree_of(destination), tree_of(source));
  }
}

// Symbolic links that stay inside are extracted as links; a "\" in a name is
// part of that one name.
TEST(Archives, InsideLinksAreKept) {
  TempHome home;
  CraftedZip zip;
  zip.add(file_entry("hero/hero.skel", "skeleton"));
  zip.add(file_entry("hero/alias.skel", "hero.skel", 0120777));
  zip.add(file_entry("other/up.skel", "../hero/hero.skel", 0120777));
  zip.add(file_entry("a\\b/up.skel", "../hero/hero.skel", 0120777));
  zip.write(home.work() / "links.zip");
  const fs::path destination = home.work() / "out";
  fs::create_directories(destination);

  Status extracted = extract_archive(home.work() / "links.zip", destination);

  ASSERT_TRUE(extracted.ok()) << extracted.error();
  EXPECT_EQ(read_file(destination / "other" / "up.skel"), "skeleton");
  EXPECT_EQ(read_file(destination / "a\\b" / "up.skel"), "skeleton");
  EXPECT_TRUE(fs::is_symlink(destination / "hero" / "alias.skel"));
}

// Whatever order the workers take the entries in, nothing is written through
// a link, out of the folder or inside it: links come last. Before they did, a
// worker could check a path, another make a link of that name, and the first
// write through it, in about a third of all openings of these archives.
TEST(Archives, NoOrderOfWorkersWritesThroughALink) {
  struct Case {
    std::string label;
    std::string link_name, link_target;
  };
  for (const Case& c :
       {Case{"backslash links leading out", "x/a\\b\\c", "../../../outside"}, Case{"links inside", "x/l", "../y"}}) {
    SCOPED_TRACE(c.label);
    TempHome home;
    CraftedZip zip;
    for (int i = 0; i < 500; ++i) zip.add_file("pad/p" + std::to_string(i) + ".txt", "padding");
    zip.add_file("y/keep.txt", "kept");
    for (int n = 0; n < 100; ++n) {
      const std::string link = c.link_name + std::to_string(n);
      zip.add(file_entry(link, c.link_target, 0120777));
      zip.add_file(link + "/PWN" + std::to_string(n), "written through a link");
    }
    zip.write(home.work() / "race.zip");
    // Links in out/x/ climbing three levels reach a/outside.
    fs::create_directories(home.work() / "a" / "outside");
    const fs::path destination = home.work() / "a" / "b" / "out";

    for (int attempt = 0; attempt < 30; ++attempt) {
      fs::remove_all(destination);
      fs::create_directories(destination);

      static_cast<void>(extract_archive(home.work() / "race.zip", destination));

      ASSERT_TRUE(fs::is_empty(home.work() / "a" / "outside")) << "attempt " << attempt;
      if (fs::exists(destination / "y")) {
        ASSERT_EQ(tree_of(destination / "y"), (std::map<std::string, std::string>{{"keep.txt", "kept"}}))
            << "attempt " << attempt;
      }
    }
  }
}

// An update archive's anti-items ("delete this path") are passed over: in a
// fresh folder there is nothing to delete. They carry no attributes, which
// libarchive misreads unless it is handed a header of ours.
TEST(Archives, SevenZipAntiItemsAreSkipped) {
  if (skip_without({"7zz"})) GTEST_SKIP() << "7zz is not installed";
  TempHome home;
  const fs::path source = home.work() / "source";
  write_file(source / "a.txt", "first");
  write_file(source / "b.txt", "deleted later");
  write_file(source / "sub" / "c.txt", "deleted later");
  ASSERT_TRUE(run_in(source, "7zz a -bd ../base.7z a.txt b.txt sub"));
  fs::remove(source / "b.txt");
  fs::remove_all(source / "sub");
  write_file(source / "a.txt", "second");
  ASSERT_TRUE(run_in(source, "7zz u -bd ../base.7z -u- '-up0q3r2x2y2z0w2!../update.7z' '*'"));
  const fs::path update = home.work() / "update.7z";
  ASSERT_NE(output_of("7zz l -slt " + shell_quote(update.string())).find("Anti = +"), std::string::npos);
  const fs::path destination = home.work() / "out";
  fs::create_directories(destination);

  Status extracted = extract_archive(update, destination);

  ASSERT_TRUE(extracted.ok()) << extracted.error();
  EXPECT_EQ(tree_of(destination), (std::map<std::string, std::string>{{"a.txt", "second"}}));
}

// Trees deeper than the folders a writer keeps open extract as well.
TEST(Archives, DeepTreesExtract) {
  TempHome home;
  std::string deep;
  for (int depth = 0; depth < 60; ++depth) deep += "d" + std::to_string(depth % 7) + "/";
  CraftedZip zip;
  zip.add_file(deep + "a/x.txt", "x");
  zip.add_file(deep + "b/y.txt", "y");
  zip.add_file("d0/z.txt", "z");
  zip.add_file(deep + "a/w.txt", "w");
  zip.write(home.work() / "deep.zip");
  const fs::path destination = home.work() / "out";
  fs::create_directories(destination);

  Status extracted = extract_archive(home.work() / "deep.zip", destination);

  ASSERT_TRUE(extracted.ok()) << extracted.error();
  EXPECT_EQ(read_file(destination / deep / "a" / "w.txt"), "w");
  EXPECT_EQ(read_file(destination / deep / "b" / "y.txt"), "y");
  EXPECT_EQ(read_file(destination / "d0" / "z.txt"), "z");
}

// Small file systems, each in a private tmpfs: the free-space reserve is at
// most a twentieth of the file system, and a disk that fills all the same
// says so in the system's words.
class SmallFileSystem : public ::testing::Test {
 protected:
  // The extraction's message inside a tmpfs of `size`, or nothing when none can be mounted.
  std::optional<std::string> extract_in(const std::string& size, const CraftedZip& zip) {
    zip.write(home.work() / "pack.zip");
    const fs::path mount_point = home.work() / "small";
    fs::create_directories(mount_point);
    return in_small_filesystem(mount_point, size, [&] {
      Status extracted = extract_archive(home.work() / "pack.zip", mount_point);
      return extracted ? std::string() : extracted.error();
    });
  }
  TempHome home;
};

TEST_F(SmallFileSystem, KeepsMostOfItsSpaceUsable) {
  CraftedZip zip;
  zip.add_file("hero/hero.png", random_bytes(376000, 3));
  const std::optional<std::string> message = extract_in("20m", zip);
  if (!message) GTEST_SKIP() << "no private tmpfs can be mounted here";
  EXPECT_EQ(*message, "");
}

TEST_F(SmallFileSystem, AFullDiskGivesTheSystemsReason) {
  // Each one-byte file takes a page of the tmpfs: the sizes declare 400 bytes, the files need 1.6 MB.
  CraftedZip zip;
  for (int i = 0; i < 400; ++i) zip.add_file("f" + std::to_string(i), "x");
  const std::optional<std::string> message = extract_in("1m", zip);
  if (!message) GTEST_SKIP() << "no private tmpfs can be mounted here";
  EXPECT_TRUE(message->starts_with("Failed to extract ZIP: \"f")) << *message;
  EXPECT_TRUE(message->ends_with(" cannot be written: Write failed: No space left on device")) << *message;
}

// An empty file may be stored as no bytes at all, whatever its method says.
TEST(Archives, EmptyEntriesWithoutDataExtract) {
  TempHome home;
  CraftedZip zip;
  for (const std::uint16_t method : {8, 9, 12, 14})
    zip.add({"empty" + std::to_string(method), "", method, 0100644, std::string(), std::nullopt});
  zip.write(home.work() / "empty.zip");
  const fs::path destination = home.work() / "out";
  fs::create_directories(destination);

  Status extracted = extract_archive(home.work() / "empty.zip", destination);

  ASSERT_TRUE(extracted.ok()) << extracted.error();
  EXPECT_EQ(tree_of(destination),
            (std::map<std::string, std::string>{{"empty12", ""}, {"empty14", ""}, {"empty8", ""}, {"empty9", ""}}));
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

  ASSERT_TRUE(extract_archive(home.work() / "modes.zip", destination).ok());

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
    Status extracted = extract_archive(home.work() / "bad.zip", destination);
    ASSERT_FALSE(extracted.ok());
    EXPECT_TRUE(extracted.error().starts_with("Failed to extract ZIP: \"f20.txt\"")) << extracted.error();
  }
}

// What the page decides by: each failure keeps its kind from where it is found,
// through the workers and the prefixes, to the caller.
TEST(Archives, FailuresKeepTheirKind) {
  struct Case {
    std::string label;
    std::function<void(const fs::path& archive)> make;
    ErrorKind kind;
  };
  const auto one_entry = [](CraftedZip::Entry entry) {
    return [entry](const fs::path& archive) {
      CraftedZip zip;
      zip.add(entry);
      zip.write(archive);
    };
  };
  CraftedZip::Entry bad_crc = file_entry("a.txt", "text");
  bad_crc.crc = 1;
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}, ErrorKind::not_found},
      {"not a ZIP", [](const fs::path& archive) { write_file(archive, "PK\x05\x06 no directory"); },
       ErrorKind::damaged},
      {"bad CRC, found by a worker", one_entry(bad_crc), ErrorKind::damaged},
      {"entry climbing out", one_entry(file_entry("../x.txt")), ErrorKind::refused},
      {"a 7z cut short", [](const fs::path& archive) { write_file(archive, "7z\xbc\xaf\x27\x1c and no more"); },
       ErrorKind::damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempHome home;
    const fs::path archive = home.work() / "a.archive";
    c.make(archive);
    Status extracted = extract_archive(archive, home.work());
    ASSERT_FALSE(extracted);
    EXPECT_EQ(kind_name(extracted.failure().kind), kind_name(c.kind)) << extracted.error();
  }

  TempHome home;
  one_entry(file_entry("a.txt"))(home.work() / "a.zip");
  std::stop_source stop;
  stop.request_stop();
  Status cancelled = extract_archive(home.work() / "a.zip", home.work(), stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.failure().kind, ErrorKind::cancelled);
  EXPECT_EQ(cancelled.error(), "Cancelled");
}

// Names that no earlier check catches, each refused by one check of its own.
TEST(Archives, NamesAndDataThatOnlyTheirOwnCheckRefuses) {
  TempHome home;
  const fs::path destination = home.work() / "out";
  fs::create_directories(destination);

  // With a "/" in the name the reader keeps its backslashes, so only the entry
  // policy sees the ".." between them.
  crafted(home.work() / "climb", {file_entry("a/..\\..\\x.txt")});
  Status climbing = extract_archive(home.work() / "climb.zip", destination);
  ASSERT_FALSE(climbing);
  EXPECT_EQ(climbing.error(),
            "Failed to extract ZIP: refusing entry \"a/..\\..\\x.txt\": its name climbs out of the "
            "extraction folder");
  EXPECT_EQ(climbing.failure().kind, ErrorKind::refused);

  // "f1" has a header of its own, after that of "f0", but inside f0's data,
  // whose CRC-32 covers it: only the check that an entry's data ends before
  // the next header tells.
  const std::string f1_local = [&] {
    CraftedZip alone;
    alone.add(file_entry("f1", "one"));
    alone.write(home.work() / "alone.zip");
    return read_file(home.work() / "alone.zip").substr(0, 30 + 2 + 3);
  }();
  CraftedZip overlapping;
  overlapping.add(file_entry("f0", "zero" + f1_local));
  CraftedZip::Entry f1 = file_entry("f1", "one");
  f1.listed_at = 30 + 2 + 4;  // past f0's header, its name and "zero"
  overlapping.add(f1);
  overlapping.write(home.work() / "overlap.zip");
  Status overlapped = extract_archive(home.work() / "overlap.zip", destination);
  ASSERT_FALSE(overlapped);
  EXPECT_EQ(overlapped.error(), "Failed to read ZIP: ZIP entries overlap: \"f1\" lies inside the data of \"f0\"");
  EXPECT_EQ(overlapped.failure().kind, ErrorKind::damaged);
  EXPECT_TRUE(fs::is_empty(destination));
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

Result<SevenZipLayout> read_layout(const fs::path& archive) {
  Result<std::optional<ArchiveFile>> file = open_archive_file(archive);
  if (!file || !file.value()) return Error{"not an archive"};
  return read_sevenzip_layout(file.value()->bytes);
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

    Result<SevenZipLayout> layout = read_layout(archive);

    ASSERT_TRUE(layout.ok()) << options << ": " << layout.error();
    std::vector<std::size_t> starts;
    for (const SevenZipBlock& block : layout.value().blocks) starts.push_back(block.first_entry);
    EXPECT_EQ(starts, blocks_listed_by_7zz(archive)) << options;
  }
}

TEST(SevenZipBlocks, EncryptedHeaderIsNotRead) {
  if (skip_without({"7zz"})) GTEST_SKIP() << "7zz is not installed";
  TempHome home;
  write_file(home.work() / "source" / "a.txt", "secret");
  make_with_7zz(home.work() / "source", home.work() / "e.7z", "-t7z -psecret -mhe=on");

  EXPECT_FALSE(read_layout(home.work() / "e.7z").ok());
}

}  // namespace
}  // namespace torvane

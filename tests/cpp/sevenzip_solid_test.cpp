#include <fcntl.h>
#include <sys/stat.h>

#include "archive/extract.hpp"
#include "archive/lzma2_blocks.hpp"
#include "archive/sevenzip_layout.hpp"
#include "archive/sevenzip_solid.hpp"
#include "platform/unique_fd.hpp"
#include "test_support.hpp"

namespace torvane {
namespace {

using namespace torvane::testing;

// 7-Zip's LZMA2 with several threads starts a block at every 4 dictionaries
// (1 MiB at least): a 256 KiB dictionary gives 1 MiB blocks.
constexpr const char* kSmallBlocks = "-m0=LZMA2:d=256k -mmt=4";

// About 5 MB in 1 MiB blocks: files that span one cut and several, small ones
// on either side of a cut, a file and a folder without data, a link.
void make_multi_block_tree(const fs::path& root) {
  write_file(root / "hero" / "hero.json", json_text(1500000, 11));
  write_file(root / "hero" / "hero.png", random_bytes(2600000, 12));
  write_file(root / "hero" / "small" / "a.json", json_text(3000, 13));
  write_file(root / "hero" / "empty.txt", "");
  for (int i = 0; i < 20; ++i)
    write_file(root / "pages" / ("p" + std::to_string(i) + ".png"), random_bytes(40000, 20 + i));
  fs::create_symlink("p0.png", root / "pages" / "link.png");
  fs::create_directories(root / "empty_folder");
  write_file(root / "notes" / "皮肤.txt", json_text(200000, 14));
}

std::size_t solid_parts_of(const fs::path& archive) {
  UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  Result<SevenZipLayout> layout = read_sevenzip_layout(fd.get());
  if (!layout) return 0;
  struct stat info {};
  ::fstat(fd.get(), &info);
  const ArchiveSource source = sevenzip_source(fd.get(), static_cast<std::uint64_t>(info.st_size), layout.value());
  return SolidPlan::find(source, layout.value(), 1).parts().size();
}

struct SolidCase {
  std::string label;
  std::string options;
  bool in_parts;  // false: the block stays whole, on libarchive's path
};

std::ostream& operator<<(std::ostream& out, const SolidCase& c) { return out << c.label; }

class SolidArchive : public ::testing::TestWithParam<SolidCase> {};

// Byte for byte what 7-Zip's own tool extracts, and the progress ends at every
// byte and entry however the files are cut between parts.
TEST_P(SolidArchive, ExtractsAsSevenZipDoes) {
  if (!have_tool("7zz")) GTEST_SKIP() << "7zz is not installed";
  const SolidCase& solid = GetParam();
  TempHome home;
  const fs::path source = home.work() / "source";
  make_multi_block_tree(source);
  const fs::path archive = home.work() / "solid.7z";
  make_with_7zz(source, archive, "-t7z " + solid.options);
  ASSERT_EQ(solid_parts_of(archive) > 1, solid.in_parts);
  const fs::path theirs = home.work() / "theirs";
  ASSERT_TRUE(run_in(home.work(), "7zz x -bd -y -o" + shell_quote(theirs.string()) + " " +
                                      shell_quote(archive.string()) + " >/dev/null"));
  const fs::path ours = home.work() / "ours";
  fs::create_directories(ours);
  ExtractionProgress last;

  Status extracted = extract_archive(archive, ours, ArchiveKind::seven_zip, {},
                                     [&last](const ExtractionProgress& now) { last = now; });

  ASSERT_TRUE(extracted.ok()) << extracted.error();
  EXPECT_EQ(tree_of(ours), tree_of(theirs));
  EXPECT_EQ(last.bytes_written, last.bytes_total);
  EXPECT_EQ(last.entries_written, last.entries_total);
}

INSTANTIATE_TEST_SUITE_P(Archives, SolidArchive,
                         ::testing::Values(SolidCase{"lzma2", kSmallBlocks, true},
                                           SolidCase{"lzma2_in_2_mb_blocks", std::string(kSmallBlocks) + " -ms=2m",
                                                     true},
                                           SolidCase{"arm", std::string("-mf=ARM ") + kSmallBlocks, true},
                                           SolidCase{"arm_thumb", std::string("-mf=ARMT ") + kSmallBlocks, false},
                                           SolidCase{"powerpc", std::string("-mf=PPC ") + kSmallBlocks, true},
                                           SolidCase{"sparc", std::string("-mf=SPARC ") + kSmallBlocks, true},
                                           SolidCase{"ia64", std::string("-mf=IA64 ") + kSmallBlocks, true},
                                           SolidCase{"x86", std::string("-mf=BCJ ") + kSmallBlocks, false},
                                           SolidCase{"delta", std::string("-mf=Delta:4 ") + kSmallBlocks, false},
                                           SolidCase{"one_thread", "-m0=LZMA2:d=256k -mmt=1", false}),
                         [](const ::testing::TestParamInfo<SolidCase>& info) { return info.param.label; });

struct DamageCase {
  std::string label;
  std::function<std::string()> contents;  // of "a.bin", which spans every cut
  std::uint8_t chunk_control_at_least;    // of the chunk that starts the third block
  std::string expected;
};

std::ostream& operator<<(std::ostream& out, const DamageCase& c) { return out << c.label; }

class DamagedSolidArchive : public ::testing::TestWithParam<DamageCase> {};

// A byte changed inside the third block: whether the decoder notices or only
// the CRC put together from the parts' pieces does, the file is named.
TEST_P(DamagedSolidArchive, NamesTheDamagedFile) {
  if (!have_tool("7zz")) GTEST_SKIP() << "7zz is not installed";
  const DamageCase& damage = GetParam();
  TempHome home;
  const fs::path source = home.work() / "source";
  write_file(source / "a.bin", damage.contents());
  write_file(source / "b.txt", "after");
  const fs::path archive = home.work() / "solid.7z";
  make_with_7zz(source, archive, "-t7z " + std::string(kSmallBlocks));
  std::string bytes = read_file(archive);
  std::uint64_t third_block = 0;
  {
    UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    Result<SevenZipLayout> layout = read_sevenzip_layout(fd.get());
    ASSERT_TRUE(layout.ok() && layout.value().lzma2_blocks.size() == 1);
    const SevenZipLzma2Block& lzma2 = layout.value().lzma2_blocks[0];
    const ArchiveSource whole = sevenzip_source(fd.get(), bytes.size(), layout.value());
    Result<std::vector<Lzma2Block>> blocks =
        read_lzma2_blocks(whole, lzma2.packed_offset, lzma2.packed_size, lzma2.lzma2_size);
    ASSERT_TRUE(blocks.ok() && blocks.value().size() >= 3);
    third_block = lzma2.packed_offset + blocks.value()[2].packed_offset;
  }
  ASSERT_GE(static_cast<std::uint8_t>(bytes[third_block]), damage.chunk_control_at_least);
  bytes[third_block + 500] = static_cast<char>(~bytes[third_block + 500]);
  write_file(archive, bytes);
  const fs::path destination = home.work() / "out";
  fs::create_directories(destination);

  Status extracted = extract_archive(archive, destination, ArchiveKind::seven_zip);

  ASSERT_FALSE(extracted.ok());
  EXPECT_TRUE(extracted.error().starts_with("Failed to extract 7Z: \"a.bin\": ")) << extracted.error();
  EXPECT_NE(extracted.error().find(damage.expected), std::string::npos) << extracted.error();
}

INSTANTIATE_TEST_SUITE_P(Archives, DamagedSolidArchive,
                         ::testing::Values(
                             // Incompressible data is stored in chunks the decoder copies unchecked.
                             DamageCase{"stored_chunk", [] { return random_bytes(3500000, 31); }, 0x01,
                                        "does not match the archive's CRC"},
                             DamageCase{"compressed_chunk", [] { return json_text(6000000, 32); }, 0xe0, ""}),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.label; });

}  // namespace
}  // namespace torvane

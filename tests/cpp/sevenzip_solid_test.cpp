#include <sched.h>

#include "archive/archive_file.hpp"
#include "archive/extract.hpp"
#include "archive/lzma2_blocks.hpp"
#include "archive/sevenzip_layout.hpp"
#include "archive/sevenzip_solid.hpp"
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

ArchiveSource bytes_of(const fs::path& archive) {
  Result<std::optional<ArchiveFile>> file = open_archive_file(archive);
  EXPECT_TRUE(file.ok() && file.value()) << archive;
  return file.ok() && file.value() ? file.value()->bytes : ArchiveSource();
}

std::size_t solid_parts_of(const fs::path& archive) {
  const ArchiveSource bytes = bytes_of(archive);
  Result<SevenZipLayout> layout = read_sevenzip_layout(bytes);
  if (!layout) return 0;
  return SolidPlan::find(sevenzip_source(bytes, layout.value()), layout.value(), 1).parts().size();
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

  Status extracted = extract_archive(archive, ours, {}, [&last](const ExtractionProgress& now) { last = now; });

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

// Limits the calling thread, and the workers it starts, to two of its cores
// while it lives, so that the parts are a quarter of a block's data each.
class TwoCores {
 public:
  TwoCores() {
    ::sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
      if (CPU_ISSET(cpu, &before_)) {
        CPU_SET(cpu, &two);
        ++taken;
      }
    ::sched_setaffinity(0, sizeof two, &two);
  }
  ~TwoCores() { ::sched_setaffinity(0, sizeof before_, &before_); }

 private:
  cpu_set_t before_;
};

// A stop while the parts decode ends each part's decoder within a few of its
// buffers, inside the one file that spans them all: the workers neither
// finish their parts nor go on to the next.
TEST(Archives, AStopEndsTheDecodingOfSolidParts) {
  if (!have_tool("7zz")) GTEST_SKIP() << "7zz is not installed";
  TempHome home;
  const fs::path source = home.work() / "source";
  write_file(source / "big.json", json_text(32 << 20, 40));
  const fs::path archive = home.work() / "solid.7z";
  make_with_7zz(source, archive, "-t7z " + std::string(kSmallBlocks));
  const fs::path destination = home.work() / "out";
  fs::create_directories(destination);
  std::stop_source stop;
  ExtractionProgress last;
  TwoCores two_cores;  // 8 parts of 4 MiB
  ASSERT_GT(solid_parts_of(archive), 1u);

  Status extracted = extract_archive(archive, destination, stop.get_token(), [&](const ExtractionProgress& now) {
    if (now.bytes_written > 0) stop.request_stop();  // at the first bytes written
    last = now;
  });

  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.failure().kind, ErrorKind::cancelled);
  EXPECT_LT(last.bytes_written, last.bytes_total / 16) << "half a part of " << last.bytes_total / 8 << " bytes";
}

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
    const ArchiveSource archive_bytes = bytes_of(archive);
    Result<SevenZipLayout> layout = read_sevenzip_layout(archive_bytes);
    ASSERT_TRUE(layout.ok() && layout.value().lzma2_blocks.size() == 1);
    const SevenZipLzma2Block& lzma2 = layout.value().lzma2_blocks[0];
    const ArchiveSource whole = sevenzip_source(archive_bytes, layout.value());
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

  Status extracted = extract_archive(archive, destination);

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

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "archive/deflate64.hpp"
#include "archive/zip_directory.hpp"
#include "test_support.hpp"

namespace torvane {
namespace {

using namespace torvane::testing;

// The source keeps a reference to the bytes, so the string has to outlive it. The position is
// shared, so copies of the source continue from the same place.
ByteSource source_of(const std::string& bytes, std::size_t chunk = 4096) {
  auto pos = std::make_shared<std::size_t>(0);
  return [&bytes, pos, chunk](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
    // The smallest limit wins. Ten bytes with a chunk of 7 and a larger buffer are read as 7, then
    // 3, then 0, and 0 marks the end.
    const std::size_t n = std::min({chunk, buffer.size(), bytes.size() - *pos});
    std::memcpy(buffer.data(), bytes.data() + *pos, n);
    *pos += n;
    return n;
  };
}

// On failure the output gathered so far is dropped and only the error is returned.
Result<std::string> decode(const std::string& compressed, std::size_t chunk = 4096) {
  std::string out;
  Status decoded = inflate64(source_of(compressed, chunk), [&](std::span<const std::uint8_t> data) {
    out.append(reinterpret_cast<const char*>(data.data()), data.size());
    return ok_status();
  });
  if (!decoded) return Error{decoded.error()};
  return out;
}

// The raw Deflate64 stream of the single entry that 7-Zip's tool writes for `plain`.
std::string deflate64_stream_of(const std::string& plain) {
  TempHome home;
  write_file(home.work() / "in" / "data.bin", plain);
  make_with_7zz(home.work() / "in", home.work() / "d.zip", "-tzip -mm=Deflate64 -mx=9");
  const int fd = ::open((home.work() / "d.zip").c_str(), O_RDONLY);
  ArchiveSource archive;
  archive.add_file_range(std::make_shared<const UniqueFd>(::dup(fd)), 0, fs::file_size(home.work() / "d.zip"));
  Result<ZipDirectory> directory = read_zip_directory(archive, std::vector<std::uint64_t>{0});
  EXPECT_TRUE(directory.ok());
  EXPECT_EQ(directory.value().entries.size(), 1u);
  const ZipEntry& entry = directory.value().entries.at(0);
  EXPECT_EQ(entry.method, kZipMethodDeflate64);
  std::string raw(entry.compressed_size, '\0');
  EXPECT_EQ(::pread(fd, raw.data(), raw.size(), static_cast<off_t>(entry.data_offset)),
            static_cast<ssize_t>(raw.size()));
  ::close(fd);
  return raw;
}

// Distances beyond 32 KiB (codes 30 and 31), matches beyond 258 bytes (code
// 285 with 16 extra bits), incompressible stretches and text.
std::string long_range_data() {
  // The block's second copy starts over 50,000 bytes after its first, beyond the 32,768 that plain
  // Deflate can reach back. Random bytes offer no shorter match for it.
  const std::string block = random_bytes(50000, 11);
  return block + json_text(10000, 12) + block + std::string(300000, 'z') + random_bytes(70000, 13) +
         json_text(200000, 14);
}

class Deflate64 : public ::testing::Test {
 protected:
  // Skipping during set-up keeps the test body from running, so the helper that calls the tool is
  // not reached without it.
  void SetUp() override {
    if (!have_tool("7zz")) GTEST_SKIP() << "7zz is not installed";
  }
};

TEST_F(Deflate64, DecodesWhatSevenZipEncodes) {
  const std::string plain = long_range_data();
  const std::string compressed = deflate64_stream_of(plain);

  // One-byte reads make codes and their extra bits straddle refills, 7 gives uneven boundaries,
  // and 65536 offers large reads.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
    Result<std::string> decoded = decode(compressed, chunk);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    // A plain boolean check keeps a failure from printing both long strings.
    EXPECT_TRUE(decoded.value() == plain) << "read in chunks of " << chunk;
  }
}

TEST_F(Deflate64, TruncatedStreamsFail) {
  const std::string compressed = deflate64_stream_of(long_range_data());
  // The cuts run from no input at all to a stream that lacks just its last byte, where the final
  // end-of-block code is left incomplete.
  for (std::size_t cut :
       {std::size_t{0}, std::size_t{1}, std::size_t{5}, compressed.size() / 3, compressed.size() - 1}) {
    Result<std::string> decoded = decode(compressed.substr(0, cut));
    ASSERT_FALSE(decoded.ok()) << "cut at " << cut;
    EXPECT_TRUE(decoded.error().starts_with("Deflate64 data is damaged: ")) << decoded.error();
  }
}

// Damage anywhere ends in an error or in some output, never in a crash or a hang.
TEST_F(Deflate64, DamagedStreamsNeverCrash) {
  const std::string compressed = deflate64_stream_of(json_text(40000, 21) + random_bytes(20000, 22));
  // Fixed seeds make the damage the same on each run, so a failure can be reproduced.
  std::mt19937 generator(23);
  for (int trial = 0; trial < 300; ++trial) {
    std::string damaged = compressed;
    // Flips one to four bits in turn: trial 0 flips one, trial 3 flips four and trial 4 starts
    // again at one.
    for (int flips = 0; flips < 1 + trial % 4; ++flips)
      damaged[generator() % damaged.size()] ^= static_cast<char>(1 << (generator() % 8));
    (void)decode(damaged);
  }
  // Pure noise of 1 to 3000 bytes, which need not start with a valid block header.
  for (int trial = 0; trial < 100; ++trial) (void)decode(random_bytes(1 + generator() % 3000, 100 + trial));
}

TEST(Deflate64Stream, StoredBlockAndErrorsFromBothEnds) {
  // A final stored block: the header byte, length 5 in little-endian order, its complement 0xfffa,
  // then the text. The explicit count of 5 is needed because the literal contains a zero byte that
  // would otherwise end it.
  const std::string stored = std::string("\x01\x05\x00\xfa\xff", 5) + "hello";
  Result<std::string> decoded = decode(stored);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value(), "hello");

  EXPECT_FALSE(decode(std::string("\x01\x05\x00\x00\x00", 5) + "hello").ok());  // length check
  // 0x07 is binary 111: the final-block bit followed by type 3, which Deflate reserves.
  EXPECT_FALSE(decode("\x07").ok());                                            // block type 3

  // Errors from the callbacks come back word for word, without the "Deflate64 data is damaged"
  // prefix, so a read or disk failure is not mistaken for bad data.
  const ByteSource failing = [](std::span<std::uint8_t>) -> Result<std::size_t> { return Error{"read failed"}; };
  Status from_source = inflate64(failing, [](std::span<const std::uint8_t>) { return ok_status(); });
  EXPECT_EQ(from_source.error(), "read failed");

  Status from_sink =
      inflate64(source_of(stored), [](std::span<const std::uint8_t>) -> Status { return Error{"disk full"}; });
  EXPECT_EQ(from_sink.error(), "disk full");
}

}  // namespace
}  // namespace torvane

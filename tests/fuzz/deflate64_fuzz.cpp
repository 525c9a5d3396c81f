// The Deflate64 decoder on raw streams. Each input is decoded twice, handed
// over whole and a byte at a time: the decoder must give the same verdict and,
// on success, the same bytes however its input arrives.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "archive/deflate64.hpp"
#include "fuzz_temp_dir.hpp"

namespace {

struct Decoded {
  bool ok;
  std::uint64_t size = 0;
  std::uint64_t hash = 14695981039346656037u;  // FNV-1a over the output
};

Decoded decode(std::span<const std::uint8_t> input, std::size_t piece) {
  std::size_t at = 0;
  Decoded decoded{};
  const torvane::ByteSource source = [&](std::span<std::uint8_t> buffer) -> torvane::Result<std::size_t> {
    const std::size_t count = std::min({buffer.size(), piece, input.size() - at});
    std::memcpy(buffer.data(), input.data() + at, count);
    at += count;
    return count;
  };
  const torvane::ByteSink sink = [&](std::span<const std::uint8_t> bytes) -> torvane::Status {
    for (std::uint8_t byte : bytes) decoded.hash = (decoded.hash ^ byte) * 1099511628211u;
    decoded.size += bytes.size();
    return torvane::ok_status();
  };
  decoded.ok = torvane::inflate64(source, sink).ok();
  return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const Decoded whole = decode(input, size);
  const Decoded bytewise = decode(input, 1);
  if (whole.ok != bytewise.ok) torvane::fuzz::fail("the verdict depends on how the input arrives");
  if (whole.ok && (whole.size != bytewise.size || whole.hash != bytewise.hash))
    torvane::fuzz::fail("the output depends on how the input arrives");
  return 0;
}

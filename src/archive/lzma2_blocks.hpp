#pragma once
// The independent blocks of one LZMA2 stream, and their decoding. The stream
// is a run of chunks; a chunk that resets the dictionary starts a block that
// needs nothing decoded before it, as multi-threaded encoders write them. The
// chunk headers alone tell where the blocks lie, so that each run of whole
// blocks decodes on its own, with liblzma's raw decoder.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "archive/reader.hpp"
#include "platform/result.hpp"

namespace torvane {

struct Lzma2Block {
  std::uint64_t packed_offset;  // from the stream's first byte
  std::uint64_t packed_size;    // the last block's runs to the stream's end
  std::uint64_t unpacked_offset;
  std::uint64_t unpacked_size;
};

// The blocks of the stream of `packed_size` bytes at `offset` of `source`; an
// error when it does not start with a dictionary reset, or its chunks do not
// add up to `packed_size` and `unpacked_size` bytes.
Result<std::vector<Lzma2Block>> read_lzma2_blocks(const ArchiveSource& source, std::uint64_t offset,
                                                  std::uint64_t packed_size, std::uint64_t unpacked_size);

// A run of whole blocks, and what decodes it: a dictionary as large as its
// largest block needs (no match reaches back past a reset), and a filter that
// follows LZMA2 (a liblzma BCJ filter id, counting positions from the
// stream's start), or none.
struct Lzma2Part {
  std::uint64_t source_offset;  // of its first packed byte
  std::uint64_t packed_size;
  std::uint64_t unpacked_offset;
  std::uint64_t unpacked_size;
  std::uint32_t dictionary_size;
  std::uint64_t filter;
};

inline constexpr std::uint64_t kNoFilter = ~std::uint64_t{0};

using Lzma2Sink = std::function<Status(std::span<const std::uint8_t>)>;

// Decodes the part, handing every decoded byte to `sink` in order; stops at
// the sink's first error and gives it back.
Status decode_lzma2_part(const ArchiveSource& source, const Lzma2Part& part, const Lzma2Sink& sink);

}  // namespace torvane

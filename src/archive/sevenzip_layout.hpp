#pragma once
// What libarchive does not tell about a 7z archive, read from the archive's
// own header: where its blocks ("folders") begin in the list of entries and
// how much each holds, so that blocks can be decoded in parallel (a fresh
// reader starts at any block without decoding the ones before it); which
// entries are anti-items ("delete this path", in update archives), which an
// extraction into a fresh folder skips; and a plain copy of the header where
// libarchive misreads the archive's own (attributes given for some entries
// only, as anti-items have none); and what our own decoders need of a block
// whose data is one LZMA2 stream. The entries themselves are read by libarchive.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "archive/reader.hpp"
#include "platform/result.hpp"

namespace torvane {

struct SevenZipBlock {
  std::size_t first_entry;
  std::uint64_t size;  // decoded
  // What its decoders hold at most: the dictionaries and models its coders
  // declare, no larger than what they decode.
  std::uint64_t decoder_memory = 0;
};

// The data of one entry, in the order of the entries that have some.
struct SevenZipStream {
  std::size_t entry;
  std::uint64_t size;
  std::optional<std::uint32_t> crc;
};

// A block whose packed stream is decoded by LZMA2, then by at most one more
// coder (a filter), each with one input and one output.
struct SevenZipLzma2Block {
  std::size_t block;            // in SevenZipLayout::blocks
  std::uint64_t packed_offset;  // in the archive file
  std::uint64_t packed_size;
  std::uint64_t lzma2_size;  // decoded by LZMA2, before the filter
  std::uint8_t lzma2_properties;
  std::vector<std::uint8_t> filter;  // the filter's method id; empty for none
  bool filter_has_properties = false;
  std::size_t first_stream;  // in SevenZipLayout::streams
  std::size_t stream_count;
};

struct SevenZipLayout {
  std::size_t entry_count = 0;
  std::vector<SevenZipBlock> blocks;  // ascending; entries without data belong to none
  std::vector<bool> anti_items;       // by entry
  std::vector<SevenZipStream> streams;
  std::vector<SevenZipLzma2Block> lzma2_blocks;
  // The header libarchive is to read in place of the archive's own, with the
  // start header that points at it; both empty when the archive's own will do.
  std::vector<std::uint8_t> readable_header;
  std::vector<std::uint8_t> start_header;
};

// An error for anything this reader does not understand (an encrypted header, for one).
Result<SevenZipLayout> read_sevenzip_layout(const ArchiveSource& archive);

// The bytes libarchive is to read: the archive, or the archive with the
// readable header after its end and the start header pointing there.
ArchiveSource sevenzip_source(const ArchiveSource& archive, const SevenZipLayout& layout);

}  // namespace torvane

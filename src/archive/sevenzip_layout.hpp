#pragma once
// What libarchive does not tell about a 7z archive, read from the archive's
// own header: where its blocks ("folders") begin in the list of entries and
// how much each holds, so that blocks can be decoded in parallel (a fresh
// reader starts at any block without decoding the ones before it); which
// entries are anti-items ("delete this path", in update archives), which an
// extraction into a fresh folder skips; and a plain copy of the header where
// libarchive misreads the archive's own (attributes given for some entries
// only, as anti-items have none). The entries themselves are read by libarchive.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/reader.hpp"
#include "platform/result.hpp"

namespace torvane {

struct SevenZipBlock {
  std::size_t first_entry;
  std::uint64_t size;  // decoded
};

struct SevenZipLayout {
  std::size_t entry_count = 0;
  std::vector<SevenZipBlock> blocks;  // ascending; entries without data belong to none
  std::vector<bool> anti_items;       // by entry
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

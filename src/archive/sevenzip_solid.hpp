#pragma once
// Solid 7z blocks decoded in parts at once. A block whose data is one LZMA2
// stream with dictionary resets inside (as 7-Zip writes it with several
// threads), with no filter after it or one that converts by position alone
// (ARM, PowerPC, SPARC, IA-64, cut where its words align), is cut
// at those resets; each part is decoded on a worker by our own raw decoder,
// which writes the pieces of the files it decodes. A file that spans parts gets
// a piece from each, written at its offset into one file, and its CRC is put
// together from theirs once every piece is written. The x86 BCJ, ARM Thumb
// and Delta filters carry state or instructions across any cut, so their
// blocks stay whole, on libarchive's path, as do streams without a reset inside.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/extraction_run.hpp"
#include "archive/extraction_tree.hpp"
#include "archive/lzma2_blocks.hpp"
#include "archive/sevenzip_layout.hpp"
#include "platform/entry_kind.hpp"

namespace torvane {

struct SolidEntry {
  std::string name;
  EntryKind kind = EntryKind::other;
  bool has_data = false;
  bool skipped = false;  // an anti-item
};

// A file whose data spans parts: the size of its piece in each.
struct SpanningFile {
  std::size_t stream;      // in its block's streams
  std::size_t first_part;  // in SolidPlan::parts
  std::vector<std::uint64_t> piece_sizes;
};

struct SolidBlock {
  EntryRange entries;            // every entry of the block's range
  std::vector<SolidEntry> info;  // by entry, from entries.begin
  std::vector<SevenZipStream> streams;
  std::vector<std::uint64_t> stream_offsets;  // in the block's decoded data
  std::vector<SpanningFile> spanning;         // by stream, ascending
};

struct SolidPart {
  std::size_t block;  // in SolidPlan::blocks
  Lzma2Part data;
  // The entries whose data starts in this part, with the entries without data after them.
  EntryRange entries;
  std::size_t first_stream;  // the first of its block's streams not wholly before the part
};

class SolidPlan {
 public:
  SolidPlan() = default;
  // The layout's blocks that cut into parts of at least `part_size` decoded
  // bytes each, as their chunk headers tell; a block whose stream cannot be
  // read so stays whole.
  static SolidPlan find(const ArchiveSource& source, const SevenZipLayout& layout, std::uint64_t part_size);

  // The parts of the layout's block `block`, in order; none when it stays whole.
  std::span<const std::size_t> parts_of(std::size_t block) const;
  // What the parts need of an entry, as the plan's pass over the headers reads it.
  void note_entry(std::size_t index, std::string_view name, EntryKind kind, bool anti);

  const std::vector<SolidBlock>& blocks() const { return blocks_; }
  const std::vector<SolidPart>& parts() const { return parts_; }

 private:
  SolidEntry* info_of(std::size_t index);

  std::vector<SolidBlock> blocks_;
  std::vector<SolidPart> parts_;
  std::vector<std::size_t> layout_blocks_;                // by block: its index in the layout
  std::vector<std::vector<std::size_t>> parts_of_block_;  // by block
};

// What the workers share while they write parts: the files that span parts.
class SolidWriting {
 public:
  explicit SolidWriting(const SolidPlan& plan);
  ~SolidWriting();

  // One worker's writing of a part: its entries without data, then its
  // decoded bytes into their files; a failure goes to `run` by entry.
  void write_part(std::size_t part, const ArchiveSource& source, TreeWriter& writer, ExtractionRun& run);

 private:
  struct Shared;
  class PartWriter;
  const SolidPlan& plan_;
  std::vector<std::vector<std::unique_ptr<Shared>>> shared_;  // by block, as its spanning files
};

}  // namespace torvane

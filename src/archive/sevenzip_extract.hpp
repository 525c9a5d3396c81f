#pragma once
// A 7z archive's extraction: the plan, from one pass of libarchive over every
// header and our own reading of the block layout, and one worker's share of
// the writing: a fresh libarchive reader per range of whole blocks, or our own
// decoder per part of a solid LZMA2 block (archive/sevenzip_solid.hpp).
#include <cstdint>
#include <optional>
#include <vector>

#include "archive/extraction_run.hpp"
#include "archive/extraction_tree.hpp"
#include "archive/libarchive_entries.hpp"
#include "archive/reader.hpp"
#include "archive/sevenzip_layout.hpp"
#include "archive/sevenzip_solid.hpp"

namespace torvane {

struct SevenZipPlan : EntryPlan {
  std::vector<EntryRange> ranges;
  std::vector<std::optional<std::size_t>> solid_parts;  // by range: the part of `solid` it is, if any
  SolidPlan solid;
  unsigned most_workers = 1;  // as many as the decoders' memory allows
};

// Ranges of whole blocks, a few per worker so that big and small blocks even
// out, and the parts of solid blocks cut at their dictionary resets; one range
// when the layout is unknown.
Result<SevenZipPlan> plan_sevenzip_extraction(const ArchiveSource& source, const std::optional<SevenZipLayout>& layout,
                                              const std::stop_token& stop);

void extract_sevenzip_ranges(const SevenZipPlan& plan, SolidWriting& solid, const ArchiveSource& source,
                             const ExtractionTree& tree, WriteBudget& budget, ExtractionRun& run);

}  // namespace torvane

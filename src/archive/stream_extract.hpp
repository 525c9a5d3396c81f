#pragma once
// Archives read entry after entry by one libarchive reader, tar (plain or
// compressed) and RAR: a pass over every header for the plan, then one
// worker writes them in order.
#include <stop_token>

#include "archive/extraction_run.hpp"
#include "archive/extraction_tree.hpp"
#include "archive/libarchive_entries.hpp"
#include "archive/reader.hpp"

namespace torvane {

Result<EntryPlan> plan_stream_extraction(const ArchiveSource& source, ReaderFormat format, const std::stop_token& stop);

// Its one range is every entry.
void extract_stream(const EntryPlan& plan, const ArchiveSource& source, ReaderFormat format, const ExtractionTree& tree,
                    WriteBudget& budget, ExtractionRun& run);

}  // namespace torvane

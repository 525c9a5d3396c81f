#pragma once
// A ZIP archive's extraction: the plan, decided from our own reading of the
// directory before anything is written, and one worker's share of the writing.
#include <cstdint>
#include <vector>

#include "archive/extraction_run.hpp"
#include "archive/extraction_tree.hpp"
#include "archive/zip_directory.hpp"

namespace torvane {

struct ZipPlan {
  ZipDirectory directory;
  std::vector<EntryRange> ranges;
  std::vector<PendingLink> links;
  std::uint64_t declared_bytes = 0;
};

// Refuses the first entry in archive order that the entry policy refuses;
// link targets are read here, so that links are judged before any write.
Result<ZipPlan> plan_zip_extraction(ZipDirectory directory, int fd, const std::stop_token& stop);

// Writes the files and folders of the ranges this worker takes.
void extract_zip_ranges(const ZipPlan& plan, int fd, const ExtractionTree& tree, WriteBudget& budget,
                        ExtractionRun& run);

}  // namespace torvane

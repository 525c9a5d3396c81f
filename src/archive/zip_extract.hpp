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
  std::size_t replaced = 0;  // entries left out for a later one of the same name
};

// Leaves out junk and the entries a later one of the same name replaces,
// then refuses the first entry in archive order that the entry policy
// refuses; link targets are read here, so that links are judged before any write.
Result<ZipPlan> plan_zip_extraction(ZipDirectory directory, const ArchiveSource& archive, const std::stop_token& stop);

// Writes the files and folders of the ranges this worker takes.
void extract_zip_ranges(const ZipPlan& plan, const ArchiveSource& archive, const ExtractionTree& tree,
                        WriteBudget& budget, ExtractionRun& run);

}  // namespace torvane

#pragma once
// The entries of the archives libarchive reads (7z, tar, RAR): the plan, from
// one pass over every header before anything is written, and the writing of
// one entry.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "archive/extraction_run.hpp"
#include "archive/extraction_tree.hpp"
#include "platform/entry_kind.hpp"
#include "platform/result.hpp"

struct archive;
struct archive_entry;

namespace torvane {

struct EntryPlan {
  std::vector<PendingLink> links;
  // By entry: those passed over (7z anti-items, junk, entries a later one of
  // the same name replaces).
  std::vector<bool> skipped;
  std::size_t replaced = 0;
  std::uint64_t declared_bytes = 0;
};

// What the pass tells of each entry it does not pass over, as it reads its
// header (an entry a later one replaces is told too, before it is known).
using EntryNoted = std::function<void(std::size_t index, std::string_view name, EntryKind kind)>;

// Reads every header of `handle`, checking each entry against the entry
// policy and passing its data without writing it; the first refusal in
// archive order fails the plan. `anti_items` marks the 7z entries that
// delete a path, which in a fresh folder does not exist.
Result<EntryPlan> plan_entries(archive* handle, const std::vector<bool>& anti_items, const std::stop_token& stop,
                               const EntryNoted& noted = {});

// Writes the entry whose header `reader` has just read.
Status extract_entry(archive* reader, archive_entry* entry, TreeWriter& writer, ExtractionRun& run);

}  // namespace torvane

#include "archive/sevenzip_extract.hpp"

#include <archive.h>

namespace torvane {
namespace {

// Ranges per worker: enough that blocks of different sizes even out, few
// enough that the fresh reader of each range (it parses the whole header and
// walks the entries before its own) costs nothing worth measuring.
constexpr std::uint64_t kRangesPerWorker = 4;

std::vector<EntryRange> ranges_of(const std::optional<SevenZipLayout>& layout, std::size_t entry_count) {
  if (!layout || layout->blocks.empty() || layout->entry_count != entry_count ||
      layout->blocks.back().first_entry >= entry_count)
    return {{0, entry_count}};
  const std::vector<SevenZipBlock>& blocks = layout->blocks;
  std::uint64_t total = 0;
  for (const SevenZipBlock& block : blocks) total += block.size;
  const std::uint64_t target = std::max<std::uint64_t>(1, total / (usable_cores() * kRangesPerWorker));
  std::vector<EntryRange> ranges;
  std::size_t begin = 0;  // entries without data before the first block go with it
  std::uint64_t weight = 0;
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
    weight += blocks[i].size;
    if (weight < target) continue;
    ranges.push_back({begin, blocks[i + 1].first_entry});
    begin = blocks[i + 1].first_entry;
    weight = 0;
  }
  ranges.push_back({begin, entry_count});
  return ranges;
}

}  // namespace

Result<SevenZipPlan> plan_sevenzip_extraction(const ArchiveSource& source, const std::optional<SevenZipLayout>& layout,
                                              const std::stop_token& stop) {
  Utf8NamesScope utf8_names;
  Result<ArchiveReader> reader = ArchiveReader::open(source, ReaderFormat::seven_zip);
  if (!reader) return Error{reader.error()};
  Result<EntryPlan> entries =
      plan_entries(reader.value().get(), layout ? layout->anti_items : std::vector<bool>(), stop);
  if (!entries) return Error{entries.error()};
  SevenZipPlan plan{std::move(entries).value(), {}};
  plan.ranges = ranges_of(layout, plan.skipped.size());
  return plan;
}

void extract_sevenzip_ranges(const SevenZipPlan& plan, const ArchiveSource& source, const ExtractionTree& tree,
                             WriteBudget& budget, ExtractionRun& run) {
  Utf8NamesScope utf8_names;
  TreeWriter writer(tree, budget);
  while (std::optional<EntryRange> range = run.next_range()) {
    if (run.stopped_before(range->begin)) return;
    // A fresh reader passes the headers before the range without decoding their data.
    Result<ArchiveReader> reader = ArchiveReader::open(source, ReaderFormat::seven_zip);
    if (!reader) return run.fail(range->begin, reader.error());
    archive* handle = reader.value().get();
    archive_entry* entry = nullptr;
    for (std::size_t index = 0; index < range->end; ++index) {
      if (run.stopped_before(index)) return;
      const int next = archive_read_next_header(handle, &entry);
      if (next != ARCHIVE_OK)
        return run.fail(
            index, next == ARCHIVE_EOF ? "the archive changed while it was extracted" : archive_error_text(handle));
      if (index < range->begin) continue;
      if (!plan.skipped[index])
        if (Status done = extract_entry(handle, entry, writer, run); !done) return run.fail(index, done.error());
      run.progress().add_entry();
    }
  }
}

}  // namespace torvane

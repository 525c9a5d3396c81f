#include "archive/sevenzip_extract.hpp"

#include <archive.h>

#include <algorithm>
#include <limits>
#include <span>
#include <string_view>

namespace torvane {
namespace {

// Ranges per worker: enough that blocks of different sizes even out, few
// enough that the fresh reader of each range (it parses the whole header and
// walks the entries before its own) costs nothing worth measuring.
constexpr std::uint64_t kRangesPerWorker = 4;

// Decoders together hold at most twice the largest one's memory and this
// much more: with big dictionaries (7-Zip's default is 32 MiB) two workers, so
// that the peak stays within about twice what one decoder needs, as a tool
// that decodes on one thread holds; with small ones a worker per core.
constexpr std::uint64_t kSpareDecoderMemory = std::uint64_t{8} << 20;

unsigned workers_within_memory(const SevenZipLayout& layout) {
  std::uint64_t largest = 0;
  for (const SevenZipBlock& block : layout.blocks) largest = std::max(largest, block.decoder_memory);
  if (largest == 0) return std::numeric_limits<unsigned>::max();
  return static_cast<unsigned>(
      std::min<std::uint64_t>(2 + kSpareDecoderMemory / largest, std::numeric_limits<unsigned>::max()));
}

// The decoded bytes a range should hold, for a few ranges per worker.
std::uint64_t range_target(const SevenZipLayout& layout) {
  std::uint64_t total = 0;
  for (const SevenZipBlock& block : layout.blocks) total += block.size;
  return std::max<std::uint64_t>(1, total / (usable_cores() * kRangesPerWorker));
}

bool layout_fits(const std::optional<SevenZipLayout>& layout, std::size_t entry_count) {
  return layout && !layout->blocks.empty() && layout->entry_count == entry_count &&
         layout->blocks.back().first_entry < entry_count;
}

void ranges_of(const std::optional<SevenZipLayout>& layout, std::size_t entry_count, SevenZipPlan& plan) {
  if (!layout_fits(layout, entry_count)) {
    plan.ranges = {{0, entry_count}};
    plan.solid_parts = {std::nullopt};
    plan.solid = SolidPlan();
    return;
  }
  const std::vector<SevenZipBlock>& blocks = layout->blocks;
  const std::uint64_t target = range_target(*layout);
  const auto add = [&plan](EntryRange range, std::optional<std::size_t> part) {
    plan.ranges.push_back(range);
    plan.solid_parts.push_back(part);
  };
  std::size_t begin = 0;  // entries without data before the first block go with it
  std::uint64_t weight = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::size_t end = i + 1 < blocks.size() ? blocks[i + 1].first_entry : entry_count;
    const std::span<const std::size_t> parts = plan.solid.parts_of(i);
    if (!parts.empty()) {
      if (i > 0 && begin < blocks[i].first_entry) add({begin, blocks[i].first_entry}, std::nullopt);
      for (std::size_t part : parts) add(plan.solid.parts()[part].entries, part);
      begin = end;
      weight = 0;
      continue;
    }
    weight += blocks[i].size;
    if (weight < target && end < entry_count) continue;
    add({begin, end}, std::nullopt);
    begin = end;
    weight = 0;
  }
  if (begin < entry_count) add({begin, entry_count}, std::nullopt);
}

}  // namespace

Result<SevenZipPlan> plan_sevenzip_extraction(const ArchiveSource& source, const std::optional<SevenZipLayout>& layout,
                                              const std::stop_token& stop) {
  Utf8NamesScope utf8_names;
  Result<ArchiveReader> reader = ArchiveReader::open(source, ReaderFormat::seven_zip);
  if (!reader) return reader.failure();
  SevenZipPlan plan;
  if (layout) {
    plan.solid = SolidPlan::find(source, *layout, range_target(*layout));
    plan.most_workers = workers_within_memory(*layout);
  }
  const auto noted = [&plan](std::size_t index, std::string_view name, EntryKind kind) {
    plan.solid.note_entry(index, name, kind, false);
  };
  Result<EntryPlan> entries =
      plan_entries(reader.value().get(), layout ? layout->anti_items : std::vector<bool>(), stop, noted);
  if (!entries) return entries.failure();
  static_cast<EntryPlan&>(plan) = std::move(entries).value();
  // Anti-items, junk and the entries later ones replace: their data, if any, is decoded and dropped.
  for (std::size_t index = 0; index < plan.skipped.size(); ++index)
    if (plan.skipped[index]) plan.solid.note_entry(index, "", EntryKind::other, true);
  ranges_of(layout, plan.skipped.size(), plan);
  return plan;
}

void extract_sevenzip_ranges(const SevenZipPlan& plan, SolidWriting& solid, const ArchiveSource& source,
                             const ExtractionTree& tree, WriteBudget& budget, ExtractionRun& run) {
  Utf8NamesScope utf8_names;
  TreeWriter writer(tree, budget);
  while (std::optional<std::size_t> taken = run.next_range_index()) {
    const EntryRange* range = &run.range(*taken);
    if (const std::optional<std::size_t> part = plan.solid_parts[*taken]) {
      solid.write_part(*part, source, writer, run);
      continue;
    }
    if (run.stopped_before(range->begin)) return;
    // A fresh reader passes the headers before the range without decoding their data.
    Result<ArchiveReader> reader = ArchiveReader::open(source, ReaderFormat::seven_zip);
    if (!reader) return run.fail(range->begin, reader.failure());
    archive* handle = reader.value().get();
    archive_entry* entry = nullptr;
    for (std::size_t index = 0; index < range->end; ++index) {
      if (run.stopped_before(index)) return;
      if (Status next = read_planned_header(handle, &entry); !next) return run.fail(index, next.failure());
      if (index < range->begin) continue;
      if (!plan.skipped[index])
        if (Status done = extract_entry(handle, entry, writer, run); !done) return run.fail(index, done.failure());
      run.progress().add_entry();
    }
  }
}

}  // namespace torvane

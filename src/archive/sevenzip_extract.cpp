#include "archive/sevenzip_extract.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <limits>
#include <string>

#include "archive/entry_policy.hpp"

namespace torvane {
namespace {

// Ranges per worker: enough that blocks of different sizes even out, few
// enough that the fresh reader of each range (it parses the whole header and
// walks the entries before its own) costs nothing worth measuring.
constexpr std::uint64_t kRangesPerWorker = 4;
constexpr std::size_t kPlanStride = 4096;

EntryKind kind_of(archive_entry* entry) {
  if (archive_entry_hardlink(entry) != nullptr) return EntryKind::hard_link;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      return EntryKind::file;
    case AE_IFDIR:
      return EntryKind::folder;
    case AE_IFLNK:
      return EntryKind::link;
    case AE_IFIFO:
      return EntryKind::fifo;
    default:
      return EntryKind::other;
  }
}

std::string_view name_of(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  return name ? name : "";
}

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

Status extract_entry(archive* reader, archive_entry* entry, TreeWriter& writer, ExtractionRun& run) {
  const std::string_view name = name_of(entry);
  const EntryKind kind = kind_of(entry);
  if (kind == EntryKind::folder) return writer.make_folder(name);
  if (kind != EntryKind::file) return ok_status();  // links come last; the plan refused the rest
  Result<OutputFile> file = writer.create_file(name);
  if (!file) return file.failure();
  // Some tools write empty LZMA entries that libarchive cannot decode; there is nothing to read.
  const bool empty = archive_entry_size_is_set(entry) && archive_entry_size(entry) == 0;
  while (!empty) {
    if (run.stop().stop_requested()) return Error::cancelled();
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int read = archive_read_data_block(reader, &block, &size, &offset);
    if (read == ARCHIVE_EOF) break;
    // ARCHIVE_WARN from a data call (bad CRC, truncation) is a failure too.
    if (read != ARCHIVE_OK) return archive_failure(reader).prefixed("\"" + std::string(name) + "\": ");
    if (Status written = file.value().write({static_cast<const std::uint8_t*>(block), size}); !written) return written;
    run.progress().add_bytes(size);
  }
  return file.value().finish();
}

}  // namespace

Result<SevenZipPlan> plan_sevenzip_extraction(const ArchiveSource& source, const std::optional<SevenZipLayout>& layout,
                                              const std::stop_token& stop) {
  Utf8NamesScope utf8_names;
  Result<ArchiveReader> reader = ArchiveReader::open(source, ReaderFormat::seven_zip);
  if (!reader) return reader.failure();
  archive* handle = reader.value().get();
  SevenZipPlan plan;
  if (layout) {
    plan.anti_items = layout->anti_items;
    plan.solid = SolidPlan::find(source, *layout, range_target(*layout));
    plan.most_workers = workers_within_memory(*layout);
  }
  std::optional<Error> first_refusal;
  archive_entry* entry = nullptr;
  std::size_t index = 0;
  for (;; ++index) {
    if (index % kPlanStride == 0 && stop.stop_requested()) return Error::cancelled();
    const int next = archive_read_next_header(handle, &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK) return archive_failure(handle);
    // An anti-item deletes its path, which in a fresh folder does not exist.
    const bool anti = index < plan.anti_items.size() && plan.anti_items[index];
    if (anti) plan.solid.note_entry(index, "", EntryKind::other, true);
    if (!anti && !first_refusal) {
      const std::string_view name = name_of(entry);
      const EntryKind kind = kind_of(entry);
      const char* target = kind == EntryKind::link ? archive_entry_symlink(entry) : nullptr;
      if (Status allowed = check_entry(name, kind, target ? target : ""); !allowed)
        first_refusal = allowed.failure();
      else if (kind == EntryKind::link)
        plan.links.push_back({index, std::string(name), target});
      plan.solid.note_entry(index, name, kind, false);
      const bool sized = kind == EntryKind::file && archive_entry_size_is_set(entry);
      const auto size = static_cast<std::uint64_t>(sized ? archive_entry_size(entry) : 0);
      plan.declared_bytes = size > std::numeric_limits<std::uint64_t>::max() - plan.declared_bytes
                                ? std::numeric_limits<std::uint64_t>::max()
                                : plan.declared_bytes + size;
    }
    // Passes the data without decoding while nothing has been decoded yet.
    if (archive_read_data_skip(handle) != ARCHIVE_OK) return archive_failure(handle);
  }
  if (first_refusal) return *first_refusal;
  plan.anti_items.resize(index, false);
  ranges_of(layout, index, plan);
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
      const int next = archive_read_next_header(handle, &entry);
      if (next != ARCHIVE_OK)
        return run.fail(index, next == ARCHIVE_EOF
                                   ? Error{"the archive changed while it was extracted", ErrorKind::damaged}
                                   : archive_failure(handle));
      if (index < range->begin) continue;
      if (!plan.anti_items[index])
        if (Status done = extract_entry(handle, entry, writer, run); !done) return run.fail(index, done.failure());
      run.progress().add_entry();
    }
  }
}

}  // namespace torvane

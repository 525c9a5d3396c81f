#include "archive/zip_extract.hpp"

#include <limits>
#include <string>

#include "archive/entry_policy.hpp"
#include "archive/entry_selection.hpp"
#include "archive/zip_entry_data.hpp"

namespace torvane {
namespace {

// A range holds this many entries or compressed bytes at most: small enough
// that workers share the work evenly, large enough to be read in one go.
constexpr std::size_t kRangeEntries = 256;
constexpr std::uint64_t kRangeBytes = std::uint64_t{1} << 20;
// Longer targets cannot be made into links.
constexpr std::size_t kMaxLinkTarget = 4095;
// Entries between two looks at the cancellation while planning.
constexpr std::size_t kPlanStride = 4096;

std::vector<EntryRange> ranges_of(const std::vector<ZipEntry>& entries) {
  std::vector<EntryRange> ranges;
  std::size_t begin = 0;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool full = i - begin == kRangeEntries || bytes + entries[i].compressed_size > kRangeBytes;
    if (i > begin && full) {
      ranges.push_back({begin, i});
      begin = i;
      bytes = 0;
    }
    bytes += entries[i].compressed_size;
  }
  if (begin < entries.size()) ranges.push_back({begin, entries.size()});
  return ranges;
}

Result<std::string> read_link_target(ZipEntryReader& reader, const ZipEntry& entry, std::string_view name,
                                     const std::stop_token& stop) {
  std::string target;
  Status read = reader.read(
      entry, name,
      [&](std::span<const std::uint8_t> data) -> Status {
        if (target.size() + data.size() > kMaxLinkTarget)
          return Error{"its link target is too long", ErrorKind::refused};
        target.append(reinterpret_cast<const char*>(data.data()), data.size());
        return ok_status();
      },
      stop);
  if (!read) return read.failure();
  return target;
}

Status extract_entry(const ZipDirectory& directory, const ZipEntry& entry, ZipEntryReader& reader, TreeWriter& writer,
                     ExtractionRun& run) {
  const std::string_view name = directory.name(entry);
  if (entry.kind == EntryKind::folder) return writer.make_folder(name);
  if (entry.kind != EntryKind::file) return ok_status();  // links come last; the plan refused the rest
  Result<OutputFile> file = writer.create_file(name);
  if (!file) return file.failure();
  Status read = reader.read(
      entry, name,
      [&](std::span<const std::uint8_t> data) {
        Status written = file.value().write(data);
        if (written) run.progress().add_bytes(data.size());
        return written;
      },
      run.stop());
  if (!read) return read;
  return file.value().finish();
}

// Junk, and the files and links that a later entry of the same name replaces;
// answers how many were replaced.
std::size_t leave_out_unwritten(ZipDirectory& directory) {
  std::vector<ZipEntry>& entries = directory.entries;
  std::erase_if(entries, [&directory](const ZipEntry& entry) { return is_junk(directory.name(entry)); });
  SameNames same_names;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].kind == EntryKind::file || entries[i].kind == EntryKind::link)
      same_names.add(i, directory.name(entries[i]));
  const std::vector<std::size_t> replaced =
      same_names.replaced([&](std::size_t i) { return directory.name(entries[i]); });
  std::size_t kept = 0;
  for (std::size_t i = 0, next = 0; i < entries.size(); ++i) {
    if (next < replaced.size() && replaced[next] == i) {
      ++next;
      continue;
    }
    entries[kept++] = entries[i];
  }
  entries.resize(kept);
  return replaced.size();
}

}  // namespace

Result<ZipPlan> plan_zip_extraction(ZipDirectory directory, const ArchiveSource& archive, const std::stop_token& stop) {
  ZipPlan plan;
  plan.replaced = leave_out_unwritten(directory);
  ZipEntryReader reader(archive);
  const std::vector<ZipEntry>& entries = directory.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i % kPlanStride == 0 && stop.stop_requested()) return Error::cancelled();
    const ZipEntry& entry = entries[i];
    const std::string_view name = directory.name(entry);
    std::string target;
    if (entry.kind == EntryKind::link) {
      if (Status named = check_entry_name(name); !named) return named.failure();
      Result<std::string> read = read_link_target(reader, entry, name, stop);
      if (!read) return read.failure();
      target = std::move(read).value();
    }
    if (Status allowed = check_entry(name, entry.kind, target); !allowed) return allowed.failure();
    if (entry.kind == EntryKind::link) plan.links.push_back({i, std::string(name), std::move(target)});
    if (entry.kind == EntryKind::file) {
      plan.declared_bytes = entry.size > std::numeric_limits<std::uint64_t>::max() - plan.declared_bytes
                                ? std::numeric_limits<std::uint64_t>::max()
                                : plan.declared_bytes + entry.size;
    }
  }
  plan.ranges = ranges_of(entries);
  plan.directory = std::move(directory);
  return plan;
}

void extract_zip_ranges(const ZipPlan& plan, const ArchiveSource& archive, const ExtractionTree& tree,
                        WriteBudget& budget, ExtractionRun& run) {
  const std::vector<ZipEntry>& entries = plan.directory.entries;
  TreeWriter writer(tree, budget);
  ZipEntryReader reader(archive);
  while (std::optional<EntryRange> range = run.next_range()) {
    if (run.stopped_before(range->begin)) return;
    reader.read_ahead(entries[range->begin].data_offset, entries[range->end - 1].data_end());
    for (std::size_t i = range->begin; i < range->end; ++i) {
      if (run.stopped_before(i)) return;
      Status done = extract_entry(plan.directory, entries[i], reader, writer, run);
      if (!done) return run.fail(i, done.failure());
      run.progress().add_entry();
    }
  }
}

}  // namespace torvane

#include "archive/libarchive_entries.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "archive/entry_policy.hpp"
#include "archive/entry_selection.hpp"
#include "archive/reader.hpp"

namespace torvane {
namespace {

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

}  // namespace

Result<EntryPlan> plan_entries(archive* handle, const std::vector<bool>& anti_items, const std::stop_token& stop,
                               const EntryNoted& noted) {
  EntryPlan plan;
  std::optional<Error> first_refusal;
  std::vector<std::string> names;  // of the files and links, for the names written twice
  SameNames same_names;
  archive_entry* entry = nullptr;
  std::size_t index = 0;
  for (;; ++index) {
    if (index % kPlanStride == 0 && stop.stop_requested()) return Error::cancelled();
    const int next = archive_read_next_header(handle, &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK) return archive_failure(handle);
    const std::string_view name = name_of(entry);
    const bool skipped = (index < anti_items.size() && anti_items[index]) || is_junk(name);
    plan.skipped.push_back(skipped);
    if (!skipped && !first_refusal) {
      const EntryKind kind = kind_of(entry);
      const char* target = kind == EntryKind::link ? archive_entry_symlink(entry) : nullptr;
      if (Status allowed = check_entry(name, kind, target ? target : ""); !allowed)
        first_refusal = allowed.failure();
      else if (kind == EntryKind::link)
        plan.links.push_back({index, std::string(name), target});
      if (noted) noted(index, name, kind);
      if (kind == EntryKind::file || kind == EntryKind::link) {
        same_names.add(index, name);
        names.resize(index + 1);
        names[index] = name;
      }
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
  for (std::size_t replaced : same_names.replaced([&names](std::size_t i) -> std::string_view { return names[i]; })) {
    plan.skipped[replaced] = true;
    ++plan.replaced;
  }
  std::erase_if(plan.links, [&plan](const PendingLink& link) { return plan.skipped[link.index]; });
  return plan;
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
  std::uint64_t at = 0;
  while (!empty) {
    if (run.stop().stop_requested()) return Error::cancelled();
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int read = archive_read_data_block(reader, &block, &size, &offset);
    if (read == ARCHIVE_EOF) break;
    // ARCHIVE_WARN from a data call (bad CRC, truncation) is a failure too.
    if (read != ARCHIVE_OK) return archive_failure(reader).prefixed("\"" + std::string(name) + "\": ");
    // A sparse tar entry skips its holes, which are zeros.
    if (offset < 0 || static_cast<std::uint64_t>(offset) < at)
      return Error{"\"" + std::string(name) + "\": its data is out of order", ErrorKind::damaged};
    for (static const std::vector<std::uint8_t> zeros(std::size_t{1} << 16); at < static_cast<std::uint64_t>(offset);) {
      const auto hole = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), offset - at));
      if (Status written = file.value().write(std::span(zeros).first(hole)); !written) return written;
      at += hole;
    }
    if (Status written = file.value().write({static_cast<const std::uint8_t*>(block), size}); !written) return written;
    at += size;
    run.progress().add_bytes(size);
  }
  return file.value().finish();
}

}  // namespace torvane

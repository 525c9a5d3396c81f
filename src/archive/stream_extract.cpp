#include "archive/stream_extract.hpp"

#include <archive.h>

namespace torvane {

Result<EntryPlan> plan_stream_extraction(const ArchiveSource& source, ReaderFormat format,
                                         const std::stop_token& stop) {
  Utf8NamesScope utf8_names;
  Result<ArchiveReader> reader = ArchiveReader::open(source, format);
  if (!reader) return reader.failure();
  return plan_entries(reader.value().get(), {}, stop);
}

void extract_stream(const EntryPlan& plan, const ArchiveSource& source, ReaderFormat format, const ExtractionTree& tree,
                    WriteBudget& budget, ExtractionRun& run) {
  if (!run.next_range()) return;
  Utf8NamesScope utf8_names;
  TreeWriter writer(tree, budget);
  Result<ArchiveReader> reader = ArchiveReader::open(source, format);
  if (!reader) return run.fail(0, reader.failure());
  archive* handle = reader.value().get();
  archive_entry* entry = nullptr;
  for (std::size_t index = 0; index < plan.skipped.size(); ++index) {
    if (run.stopped_before(index)) return;
    if (Status next = read_planned_header(handle, &entry); !next) return run.fail(index, next.failure());
    if (!plan.skipped[index])
      if (Status done = extract_entry(handle, entry, writer, run); !done) return run.fail(index, done.failure());
    run.progress().add_entry();
  }
}

}  // namespace torvane

#include "archive/extract.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "archive/extraction_run.hpp"
#include "archive/extraction_tree.hpp"
#include "archive/failure_words.hpp"
#include "archive/sevenzip_extract.hpp"
#include "archive/stream_extract.hpp"
#include "archive/zip_extract.hpp"
#include "platform/abandonable.hpp"
#include "platform/log.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;

// What failures of each kind say.
struct KindTexts {
  const char* name;
  const char* read;     // prefix of a failure to read the list of entries
  const char* extract;  // prefix of any other failure
};

KindTexts texts_of(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::zip:
      return {"ZIP", "Failed to read ZIP: ", "Failed to extract ZIP: "};
    case ArchiveKind::seven_zip:
      return {"7z", "Failed to extract 7Z: ", "Failed to extract 7Z: "};
    case ArchiveKind::tar:
      return {"tar", "Failed to extract TAR: ", "Failed to extract TAR: "};
    case ArchiveKind::rar:
      break;
  }
  return {"RAR", "Failed to extract RAR: ", "Failed to extract RAR: "};
}

// What every kind hands the common part: the ranges, the links, the declared
// size, the number of entries, and one worker's loop.
struct Job {
  std::vector<EntryRange> ranges;
  const std::vector<PendingLink>& links;
  std::uint64_t declared_bytes;
  std::size_t entry_count;
  std::function<void(WriteBudget&, ExtractionRun&)> work;
  unsigned most_workers = std::numeric_limits<unsigned>::max();
};

// Links are made once every worker has finished, in archive order.
Status make_links(const std::vector<PendingLink>& links, const ExtractionTree& tree, WriteBudget& budget,
                  const std::stop_token& stop) {
  TreeWriter writer(tree, budget);
  for (const PendingLink& link : links) {
    if (stop.stop_requested()) return ok_status();
    if (Status made = writer.make_link(link.name, link.target); !made) return made;
  }
  return ok_status();
}

Status run_job(Job job, const ExtractionTree& tree, const std::stop_token& stop, const ProgressReport& report) {
  Result<WriteBudget> budget = WriteBudget::for_folder(tree.fd());
  if (!budget) return budget.failure();
  if (job.declared_bytes > budget.value().limit())
    return Error{"not enough free disk space: the entries declare " + std::to_string(job.declared_bytes) + " bytes, " +
                 std::to_string(budget.value().limit()) + " bytes are available"};
  ProgressMeter progress(job.declared_bytes, job.entry_count, report);
  ExtractionRun run(std::move(job.ranges), stop, progress);
  run_on_threads(std::min(worker_count(run.range_count()), job.most_workers), [&] { job.work(budget.value(), run); });
  progress.finish();
  if (std::optional<Error> failure = run.failure()) return std::move(*failure);
  return make_links(job.links, tree, budget.value(), stop);
}

// The plan reads every header, some of it in libarchive, which a crafted
// header can keep busy forever: a stop abandons it where it is.
template <typename Plan>
Result<Plan> plan_abandonably(std::function<Result<Plan>()> plan, const std::stop_token& stop) {
  std::optional<Result<Plan>> planned = run_abandonable(std::move(plan), stop);
  if (!planned) return Error::cancelled();
  return std::move(*planned);
}

// The failure with its prefix, the library's texts in words.
Error failed(ArchiveKind kind, const Error& why, bool reading_entries = false) {
  const KindTexts texts = texts_of(kind);
  return in_words(why, texts.name).prefixed(reading_entries ? texts.read : texts.extract);
}

void log_replaced(const std::string& shown, std::size_t replaced) {
  if (replaced > 0)
    log_line(shown + ": " + std::to_string(replaced) + (replaced == 1 ? " entry has" : " entries have") +
             " the name of a later one, which is kept");
}

Status extract_zip(const ArchiveFile& archive, const ExtractionTree& tree, const std::string& shown,
                   const std::stop_token& stop, const ProgressReport& report) {
  Result<ZipDirectory> directory = read_zip_directory(archive.bytes, archive.volume_starts);
  if (!directory) return failed(ArchiveKind::zip, directory.failure(), true);
  if (!directory.value().name_encoding.empty())
    log_line(shown + ": names stored without their encoding read as " + directory.value().name_encoding);
  Result<ZipPlan> plan = plan_abandonably<ZipPlan>(
      [directory = std::make_shared<ZipDirectory>(std::move(directory).value()), bytes = archive.bytes, stop] {
        return plan_zip_extraction(std::move(*directory), bytes, stop);
      },
      stop);
  if (!plan) return failed(ArchiveKind::zip, plan.failure());
  const ZipPlan& zip = plan.value();
  log_replaced(shown, zip.replaced);
  Status done = run_job(
      {zip.ranges, zip.links, zip.declared_bytes, zip.directory.entries.size(),
       [&](WriteBudget& budget, ExtractionRun& run) { extract_zip_ranges(zip, archive.bytes, tree, budget, run); }},
      tree, stop, report);
  if (!done) return failed(ArchiveKind::zip, done.failure());
  return done;
}

// A 7z archive keeps its header at its end, where its start header points:
// one cut short has lost it, which libarchive calls an unspecified error.
bool sevenzip_cut_short(const ArchiveSource& bytes) {
  std::array<std::uint8_t, 32> start{};
  Result<std::size_t> got = bytes.read_fully(0, start);
  if (!got || got.value() < start.size()) return true;
  std::uint64_t next_offset = 0, next_size = 0;
  for (int i = 7; i >= 0; --i) {
    next_offset = next_offset << 8 | start[12 + i];
    next_size = next_size << 8 | start[20 + i];
  }
  const std::uint64_t room = bytes.size() - start.size();
  return next_offset > room || next_size > room - next_offset;
}

Status extract_sevenzip(const ArchiveFile& archive, const ExtractionTree& tree, const std::string& shown,
                        const std::stop_token& stop, const ProgressReport& report) {
  if (sevenzip_cut_short(archive.bytes))
    return failed(ArchiveKind::seven_zip, {"the archive ends before its last entry", ErrorKind::damaged});
  // Without the layout (an encrypted header, say) libarchive reads the archive as it is, in one range.
  Result<SevenZipLayout> read_layout = read_sevenzip_layout(archive.bytes);
  const std::optional<SevenZipLayout> layout =
      read_layout ? std::optional(std::move(read_layout).value()) : std::nullopt;
  const ArchiveSource source = sevenzip_source(archive.bytes, layout.value_or(SevenZipLayout{}));
  Result<SevenZipPlan> plan = plan_abandonably<SevenZipPlan>(
      [source, layout, stop] { return plan_sevenzip_extraction(source, layout, stop); }, stop);
  if (!plan) return failed(ArchiveKind::seven_zip, plan.failure());
  const SevenZipPlan& sevenzip = plan.value();
  log_replaced(shown, sevenzip.replaced);
  SolidWriting solid(sevenzip.solid);
  Status done = run_job({sevenzip.ranges, sevenzip.links, sevenzip.declared_bytes, sevenzip.skipped.size(),
                         [&](WriteBudget& budget, ExtractionRun& run) {
                           extract_sevenzip_ranges(sevenzip, solid, source, tree, budget, run);
                         },
                         sevenzip.most_workers},
                        tree, stop, report);
  if (!done) return failed(ArchiveKind::seven_zip, done.failure());
  return done;
}

Status extract_in_one_stream(const ArchiveFile& archive, ReaderFormat format, const ExtractionTree& tree,
                             const std::string& shown, const std::stop_token& stop, const ProgressReport& report) {
  Result<EntryPlan> plan = plan_abandonably<EntryPlan>(
      [bytes = archive.bytes, format, stop] { return plan_stream_extraction(bytes, format, stop); }, stop);
  if (!plan) return failed(archive.kind, plan.failure());
  const EntryPlan& entries = plan.value();
  log_replaced(shown, entries.replaced);
  Status done = run_job({{{0, entries.skipped.size()}},
                         entries.links,
                         entries.declared_bytes,
                         entries.skipped.size(),
                         [&](WriteBudget& budget, ExtractionRun& run) {
                           extract_stream(entries, archive.bytes, format, tree, budget, run);
                         }},
                        tree, stop, report);
  if (!done) return failed(archive.kind, done.failure());
  return done;
}

Status extract_one(const ArchiveFile& archive, const ExtractionTree& tree, const std::string& shown,
                   const std::stop_token& stop, const ProgressReport& report) {
  switch (archive.kind) {
    case ArchiveKind::zip:
      return extract_zip(archive, tree, shown, stop, report);
    case ArchiveKind::seven_zip:
      return extract_sevenzip(archive, tree, shown, stop, report);
    case ArchiveKind::tar:
      return extract_in_one_stream(archive, ReaderFormat::tar, tree, shown, stop, report);
    case ArchiveKind::rar:
      break;
  }
  return extract_in_one_stream(archive, ReaderFormat::rar, tree, shown, stop, report);
}

Status extract_to_depth(const ArchiveFile& archive, const fs::path& destination, const std::string& shown, int depth,
                        const std::stop_token& stop, const ProgressReport& report);

// The archive at `name` below `destination` becomes a folder of that name
// holding what it held; it stays as it was when it is none or fails.
Status open_inner_archive(const fs::path& destination, const std::string& name, const std::string& shown, int depth,
                          const std::stop_token& stop, const ProgressReport& report) {
  const fs::path file = destination / name;
  const std::string inner_shown = shown + ": \"" + name + "\"";
  const auto left_as_it_is = [&inner_shown](const std::string& why) {
    log_line(inner_shown + " stays as it is: " + why);
    return ok_status();
  };
  Result<std::optional<ArchiveFile>> inner = open_archive_file(file);
  if (!inner) return left_as_it_is(inner.error());
  if (!inner.value()) return ok_status();  // only named like one
  std::string pattern = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return left_as_it_is(std::system_category().message(errno));
  const fs::path folder = pattern;
  std::error_code ignored;
  if (Status done = extract_to_depth(*inner.value(), folder, inner_shown, depth, stop, report); !done) {
    fs::remove_all(folder, ignored);
    if (stop.stop_requested()) return Error::cancelled();
    return left_as_it_is(done.error());
  }
  if (::unlink(file.c_str()) != 0 || ::rename(folder.c_str(), file.c_str()) != 0) {
    const std::string why = std::system_category().message(errno);
    fs::remove_all(folder, ignored);
    return left_as_it_is(why);
  }
  return ok_status();
}

Status extract_to_depth(const ArchiveFile& archive, const fs::path& destination, const std::string& shown, int depth,
                        const std::stop_token& stop, const ProgressReport& report) {
  Result<ExtractionTree> tree = ExtractionTree::open(destination);
  if (!tree) return failed(archive.kind, tree.failure());
  if (Status done = extract_one(archive, tree.value(), shown, stop, report); !done) {
    if (stop.stop_requested()) return Error::cancelled();
    return done;
  }
  if (depth >= kMaxArchiveDepth) return ok_status();
  for (const std::string& name : tree.value().files_named(named_like_an_archive))
    if (Status opened = open_inner_archive(destination, name, shown, depth + 1, stop, report); !opened) return opened;
  return ok_status();
}

}  // namespace

Status extract_archive(const ArchiveFile& archive, const fs::path& destination, const std::string& shown,
                       std::stop_token stop, const ProgressReport& progress) {
  Status done = extract_to_depth(archive, destination, shown, 1, stop, progress);
  if (stop.stop_requested()) return Error::cancelled();
  return done;
}

Status extract_archive(const fs::path& archive_file, const fs::path& destination, std::stop_token stop,
                       const ProgressReport& progress) {
  Result<std::optional<ArchiveFile>> archive = open_archive_file(archive_file);
  if (!archive) return archive.failure().prefixed("Failed to open archive: ");
  if (!archive.value())
    return Error{"Failed to open archive: it is no ZIP, 7z, tar or RAR archive", ErrorKind::unsupported};
  return extract_archive(*archive.value(), destination, archive_file.filename().string(), std::move(stop), progress);
}

}  // namespace torvane

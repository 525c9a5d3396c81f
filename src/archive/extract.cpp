#include "archive/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "archive/extraction_run.hpp"
#include "archive/extraction_tree.hpp"
#include "archive/sevenzip_extract.hpp"
#include "archive/zip_extract.hpp"
#include "platform/unique_fd.hpp"

namespace torvane {
namespace {

struct Prefixes {
  const char* open;
  const char* read;
  const char* extract;
};
constexpr Prefixes kZipPrefixes{"Failed to open ZIP file: ", "Failed to read ZIP: ", "Failed to extract ZIP: "};
constexpr Prefixes kSevenZipPrefixes{"Failed to extract 7Z: ", "Failed to extract 7Z: ", "Failed to extract 7Z: "};

// The failure that errno tells of, after `prefix`.
Error system_failure(const char* prefix) {
  const int number = errno;
  return {prefix + std::system_category().message(number), errno_kind(number)};
}

// What both kinds hand the common part: the ranges, the links, the declared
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

Status extract_zip(int fd, const ExtractionTree& tree, const std::stop_token& stop, const ProgressReport& report) {
  Result<ZipDirectory> directory = read_zip_directory(fd);
  if (!directory) return directory.failure().prefixed(kZipPrefixes.read);
  Result<ZipPlan> plan = plan_zip_extraction(std::move(directory).value(), fd, stop);
  if (!plan) return plan.failure().prefixed(kZipPrefixes.extract);
  const ZipPlan& zip = plan.value();
  Status done =
      run_job({zip.ranges, zip.links, zip.declared_bytes, zip.directory.entries.size(),
               [&](WriteBudget& budget, ExtractionRun& run) { extract_zip_ranges(zip, fd, tree, budget, run); }},
              tree, stop, report);
  if (!done) return done.failure().prefixed(kZipPrefixes.extract);
  return done;
}

Status extract_sevenzip(int fd, const ExtractionTree& tree, const std::stop_token& stop, const ProgressReport& report) {
  const char* prefix = kSevenZipPrefixes.extract;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return system_failure(prefix);
  // Without the layout (an encrypted header, say) libarchive reads the archive as it is, in one range.
  Result<SevenZipLayout> read_layout = read_sevenzip_layout(fd);
  const std::optional<SevenZipLayout> layout =
      read_layout ? std::optional(std::move(read_layout).value()) : std::nullopt;
  const ArchiveSource source =
      sevenzip_source(fd, static_cast<std::uint64_t>(info.st_size), layout.value_or(SevenZipLayout{}));
  Result<SevenZipPlan> plan = plan_sevenzip_extraction(source, layout, stop);
  if (!plan) return plan.failure().prefixed(prefix);
  const SevenZipPlan& sevenzip = plan.value();
  SolidWriting solid(sevenzip.solid);
  Status done = run_job({sevenzip.ranges, sevenzip.links, sevenzip.declared_bytes, sevenzip.anti_items.size(),
                         [&](WriteBudget& budget, ExtractionRun& run) {
                           extract_sevenzip_ranges(sevenzip, solid, source, tree, budget, run);
                         },
                         sevenzip.most_workers},
                        tree, stop, report);
  if (!done) return done.failure().prefixed(prefix);
  return done;
}

}  // namespace

Status extract_archive(const std::filesystem::path& archive_file, const std::filesystem::path& destination,
                       ArchiveKind kind, std::stop_token stop, const ProgressReport& progress) {
  const Prefixes& prefix = kind == ArchiveKind::zip ? kZipPrefixes : kSevenZipPrefixes;
  UniqueFd file(::open(archive_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return system_failure(prefix.open);
  Result<ExtractionTree> tree = ExtractionTree::open(destination);
  if (!tree) return tree.failure().prefixed(prefix.extract);
  Status done = kind == ArchiveKind::zip ? extract_zip(file.get(), tree.value(), stop, progress)
                                         : extract_sevenzip(file.get(), tree.value(), stop, progress);
  if (stop.stop_requested()) return Error::cancelled();
  return done;
}

}  // namespace torvane

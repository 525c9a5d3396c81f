#include "archive/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/disk_writer.hpp"
#include "archive/entry_policy.hpp"
#include "archive/reader.hpp"
#include "archive/sevenzip_blocks.hpp"
#include "archive/zip_deflate64.hpp"

namespace torvane {
namespace {

struct Prefixes {
  const char* open;
  const char* read;
  const char* extract;
};
constexpr Prefixes kZipPrefixes{"Failed to open ZIP file: ", "Failed to read ZIP: ", "Failed to extract ZIP: "};
constexpr Prefixes kSevenZipPrefixes{"Failed to extract 7Z: ", "Failed to extract 7Z: ", "Failed to extract 7Z: "};

// More workers stop paying off once the disk, not decompression, is the limit.
constexpr unsigned kMaxWorkers = 8;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// What one pass over all headers learns before anything is written.
struct Survey {
  std::vector<std::int64_t> declared_sizes;  // per entry in archive order; -1 when unknown or no file
  std::uint64_t declared_bytes = 0;
  std::optional<Error> first_refusal;
};

// Reads every header, skipping the data (the ZIP reader seeks; the 7z reader
// only counts while no data has been read). A failure here means the archive
// itself cannot be read.
Result<Survey> survey_entries(archive* reader) {
  Survey survey;
  archive_entry* entry = nullptr;
  for (;;) {
    const int next = archive_read_next_header(reader, &entry);
    if (next == ARCHIVE_EOF) return survey;
    if (next != ARCHIVE_OK) return Error{archive_error_text(reader)};
    if (!survey.first_refusal) {
      const char* name = archive_entry_pathname(entry);
      Status allowed = check_entry_name(name ? name : "");
      if (allowed) allowed = check_entry_type(entry);
      if (!allowed) survey.first_refusal = Error{allowed.error()};
    }
    const bool sized = archive_entry_filetype(entry) == AE_IFREG && archive_entry_size_is_set(entry);
    const std::int64_t size = sized ? archive_entry_size(entry) : -1;
    survey.declared_sizes.push_back(size);
    if (size > 0) {
      const auto bytes = static_cast<std::uint64_t>(size);
      survey.declared_bytes = bytes > std::numeric_limits<std::uint64_t>::max() - survey.declared_bytes
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : survey.declared_bytes + bytes;
    }
    if (archive_read_data_skip(reader) != ARCHIVE_OK) return Error{archive_error_text(reader)};
  }
}

// A stretch of entries that one reader walks from its start.
struct EntryRange {
  std::size_t begin;
  std::size_t end;
};

// The state the workers of one extraction share. Workers take ranges in
// order; inside a range each entry goes to the first worker to claim it. The
// first failing entry in archive order decides the message, and no worker
// goes past it.
class SharedRun {
 public:
  SharedRun(std::size_t entry_count, std::vector<EntryRange> ranges)
      : entry_count_(entry_count),
        ranges_(std::move(ranges)),
        claimed_(std::make_unique<std::atomic<bool>[]>(entry_count)) {}

  std::size_t entry_count() const { return entry_count_; }
  std::size_t range_count() const { return ranges_.size(); }
  std::optional<EntryRange> next_range() {
    const std::size_t taken = next_range_.fetch_add(1);
    if (taken >= ranges_.size()) return std::nullopt;
    return ranges_[taken];
  }
  bool claim(std::size_t index) { return !claimed_[index].exchange(true); }
  bool past_failure(std::size_t index) const { return index > first_failure_.load(); }

  void fail(std::size_t index, std::string message) {
    std::lock_guard lock(mutex_);
    if (failure_message_ && index >= first_failure_.load()) return;
    failure_message_ = std::move(message);
    first_failure_.store(index);
  }
  std::optional<std::string> failure() const {
    std::lock_guard lock(mutex_);
    return failure_message_;
  }

 private:
  const std::size_t entry_count_;
  const std::vector<EntryRange> ranges_;
  std::atomic<std::size_t> next_range_{0};
  std::unique_ptr<std::atomic<bool>[]> claimed_;
  // Written under the mutex, read without it by workers deciding whether to go on.
  std::atomic<std::size_t> first_failure_{std::numeric_limits<std::size_t>::max()};
  mutable std::mutex mutex_;
  std::optional<std::string> failure_message_;
};

struct RunInputs {
  const std::filesystem::path& archive_file;
  ArchiveKind kind;
  const std::filesystem::path& real_destination;
  WriteBudget& budget;
  const Deflate64Entries& deflate64;
  int fd;  // for Deflate64 entries' raw data
};

// Walks one range with a fresh reader: the headers before it are passed
// without reading data, which both readers do without decoding.
void extract_range(const RunInputs& inputs, SharedRun& run, EntryRange range, DiskWriter& writer) {
  Result<ArchiveReader> reader = open_archive_reader(inputs.archive_file, inputs.kind);
  if (!reader) return run.fail(range.begin, reader.error());
  archive_entry* entry = nullptr;
  for (std::size_t index = 0; index < range.end && !run.past_failure(index); ++index) {
    const int next = archive_read_next_header(reader.value().get(), &entry);
    if (next != ARCHIVE_OK) {
      return run.fail(index, next == ARCHIVE_EOF ? "the archive changed while it was extracted"
                                                 : archive_error_text(reader.value().get()));
    }
    if (index < range.begin || !run.claim(index)) continue;
    const ZipDirectoryEntry* raw = inputs.deflate64.at(index);
    Status done =
        raw ? extract_deflate64_entry(inputs.fd, *raw, entry, writer) : writer.copy_entry(reader.value().get(), entry);
    if (!done) return run.fail(index, done.error());
  }
}

void run_worker(const RunInputs& inputs, SharedRun& run) {
  Utf8NamesScope utf8_names;
  DiskWriter writer(inputs.real_destination, inputs.budget);
  while (std::optional<EntryRange> range = run.next_range()) {
    if (run.past_failure(range->begin)) break;
    extract_range(inputs, run, *range, writer);
  }
  if (Status closed = writer.close(); !closed) run.fail(run.entry_count(), closed.error());
}

bool is_empty_zip(int fd) {
  Result<std::vector<ZipDirectoryEntry>> directory = read_zip_directory(fd);
  return directory && directory.value().empty();
}

// The cores this process may run on (a CPU affinity limit counts), at least 1.
unsigned usable_cores() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned worker_limit(std::size_t entry_count) {
  return static_cast<unsigned>(
      std::min<std::size_t>({usable_cores(), kMaxWorkers, std::max<std::size_t>(entry_count, 1)}));
}

// ZIP entries are independent: every worker walks all of them and takes what
// no other has taken yet.
std::vector<EntryRange> zip_ranges(std::size_t entry_count) {
  return std::vector<EntryRange>(worker_limit(entry_count), EntryRange{0, entry_count});
}

// 7z entries are decoded block by block: one range per block, so that a
// solid archive is one range and several blocks go to several workers. When
// the header cannot be read here, one reader takes everything.
std::vector<EntryRange> sevenzip_ranges(const std::filesystem::path& archive_file, std::size_t entry_count) {
  Result<std::vector<std::size_t>> starts = sevenzip_block_starts(archive_file);
  if (!starts || starts.value().empty() || starts.value().back() >= entry_count) return {{0, entry_count}};
  std::vector<EntryRange> ranges;
  std::size_t begin = 0;  // entries without data before the first block go with it
  for (std::size_t i = 1; i < starts.value().size(); ++i) {
    ranges.push_back({begin, starts.value()[i]});
    begin = starts.value()[i];
  }
  ranges.push_back({begin, entry_count});
  return ranges;
}

void run_workers(const RunInputs& inputs, SharedRun& run) {
  const unsigned workers =
      std::min<unsigned>(worker_limit(run.entry_count()), static_cast<unsigned>(run.range_count()));
  std::vector<std::jthread> helpers;
  for (unsigned i = 1; i < workers; ++i) {
    try {
      helpers.emplace_back([&] { run_worker(inputs, run); });
    } catch (const std::system_error&) {
      break;  // fewer threads only make it slower
    }
  }
  run_worker(inputs, run);
}

}  // namespace

Status extract_archive(const std::filesystem::path& archive_file, const std::filesystem::path& destination,
                       ArchiveKind kind) {
  const Prefixes& prefix = kind == ArchiveKind::zip ? kZipPrefixes : kSevenZipPrefixes;
  auto fail = [](const char* with, const std::string& text) -> Status { return Error{with + text}; };

  FileDescriptor file(::open(archive_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(prefix.open, std::system_category().message(errno));

  Utf8NamesScope utf8_names;
  Result<ArchiveReader> reader = open_archive_reader(archive_file, kind);
  Result<Survey> survey = reader ? survey_entries(reader.value().get()) : Result<Survey>(Error{reader.error()});
  if (!survey) {
    // The seekable ZIP reader does not recognise a ZIP file without entries; it is an empty archive.
    if (kind == ArchiveKind::zip && is_empty_zip(file.get())) return ok_status();
    return fail(prefix.read, survey.error());
  }
  reader.value().reset();
  if (survey.value().first_refusal) return fail(prefix.extract, survey.value().first_refusal->message);

  std::error_code error;
  const std::filesystem::path real_destination = std::filesystem::canonical(destination, error);
  if (error) return fail(prefix.extract, error.message());
  Result<WriteBudget> budget = WriteBudget::for_folder(real_destination);
  if (!budget) return fail(prefix.extract, budget.error());
  if (survey.value().declared_bytes > budget.value().limit())
    return fail(prefix.extract, "not enough free disk space: the entries declare " +
                                    std::to_string(survey.value().declared_bytes) + " bytes, " +
                                    std::to_string(budget.value().limit()) + " bytes are available");

  const Deflate64Entries deflate64 =
      kind == ArchiveKind::zip ? Deflate64Entries::find(file.get(), survey.value().declared_sizes) : Deflate64Entries{};
  const std::size_t entry_count = survey.value().declared_sizes.size();
  SharedRun run(entry_count,
                kind == ArchiveKind::zip ? zip_ranges(entry_count) : sevenzip_ranges(archive_file, entry_count));
  run_workers(RunInputs{archive_file, kind, real_destination, budget.value(), deflate64, file.get()}, run);
  if (std::optional<std::string> failure = run.failure()) return fail(prefix.extract, *failure);
  return ok_status();
}

}  // namespace torvane

#pragma once
// Writing archive entries below one folder through libarchive's disk writer,
// after our own checks, within a byte budget shared by all workers.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "result.hpp"

struct archive;
struct archive_entry;

namespace torvane {

// Bytes the extraction may still write: the free space of the destination's
// file system less a reserve, fixed before the first write. Shared by the
// workers of one extraction; sizes in archives can lie, so it is charged with
// the bytes really written.
class WriteBudget {
 public:
  static Result<WriteBudget> for_folder(const std::filesystem::path& folder);
  explicit WriteBudget(std::uint64_t limit) : limit_(limit) {}
  WriteBudget(WriteBudget&& other) noexcept : limit_(other.limit_), used_(other.used_.load()) {}

  std::uint64_t limit() const { return limit_; }
  // False once the bytes written would exceed the limit.
  bool charge(std::uint64_t bytes);

 private:
  std::uint64_t limit_;
  std::atomic<std::uint64_t> used_{0};
};

struct ArchiveWriteFree {
  void operator()(archive* writer) const;
};

// One worker's writer. Entry names are checked and prefixed with the
// destination's real path; permissions are fixed (folders 0755, files 0644)
// so that the scan can read everything and the deletion can remove it.
class DiskWriter {
 public:
  DiskWriter(std::filesystem::path real_destination, WriteBudget& budget);

  Status begin_entry(archive_entry* entry);
  Status write(std::span<const std::uint8_t> data, std::int64_t offset);
  Status end_entry();
  Status close();

  // Copies one entry from the reader positioned on it: header, data, end.
  Status copy_entry(archive* reader, archive_entry* entry);

 private:
  Error writer_error(const std::string& what) const;

  std::filesystem::path destination_;
  WriteBudget& budget_;
  std::unique_ptr<archive, ArchiveWriteFree> writer_;
  std::string entry_name_;
};

}  // namespace torvane

#pragma once
// ZIP entries compressed with Deflate64, which libarchive cannot decode: their
// raw data is found through our own reading of the central directory, decoded
// by inflate64, checked against the stored CRC-32 and written through the same
// DiskWriter, so the same safety checks apply.
#include <cstdint>
#include <span>
#include <unordered_map>

#include "archive/disk_writer.hpp"
#include "archive/zip_directory.hpp"

namespace torvane {

class Deflate64Entries {
 public:
  // Both listings are in local-header order, so entries match by position;
  // when the counts or sizes disagree, nothing matches and libarchive's own
  // message stands for such entries. Encrypted entries are left to libarchive.
  static Deflate64Entries find(int fd, std::span<const std::int64_t> declared_sizes);

  const ZipDirectoryEntry* at(std::size_t index) const;

 private:
  std::unordered_map<std::size_t, ZipDirectoryEntry> by_index_;
};

Status extract_deflate64_entry(int fd, const ZipDirectoryEntry& raw, archive_entry* entry, DiskWriter& writer);

}  // namespace torvane

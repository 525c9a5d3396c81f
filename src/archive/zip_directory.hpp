#pragma once
// Our own reading of a ZIP file's central directory, for what libarchive does
// not offer: where an entry's raw data lies and how it is compressed.
#include <cstdint>
#include <string>
#include <vector>

#include "result.hpp"

namespace torvane {

struct ZipDirectoryEntry {
  std::string name;  // as stored, undecoded
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;  // already corrected for data before the archive

  bool encrypted() const { return (flags & 1) != 0; }
};

inline constexpr std::uint16_t kZipMethodDeflate64 = 9;

// The entries in the order libarchive's seekable reader returns them: by the
// offset of their local header.
Result<std::vector<ZipDirectoryEntry>> read_zip_directory(int fd);

// Where the entry's compressed data starts: just past its local header.
Result<std::uint64_t> zip_data_offset(int fd, const ZipDirectoryEntry& entry);

}  // namespace torvane

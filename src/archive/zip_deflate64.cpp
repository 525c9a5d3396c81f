#include "archive/zip_deflate64.hpp"

#include <archive_entry.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "archive/deflate64.hpp"

namespace torvane {

Deflate64Entries Deflate64Entries::find(int fd, std::span<const std::int64_t> declared_sizes) {
  Deflate64Entries found;
  Result<std::vector<ZipDirectoryEntry>> directory = read_zip_directory(fd);
  if (!directory || directory.value().size() != declared_sizes.size()) return found;
  for (std::size_t i = 0; i < declared_sizes.size(); ++i) {
    const ZipDirectoryEntry& raw = directory.value()[i];
    if (declared_sizes[i] >= 0 && static_cast<std::uint64_t>(declared_sizes[i]) != raw.uncompressed_size) return {};
    if (raw.method == kZipMethodDeflate64 && !raw.encrypted()) found.by_index_.emplace(i, raw);
  }
  return found;
}

const ZipDirectoryEntry* Deflate64Entries::at(std::size_t index) const {
  auto it = by_index_.find(index);
  return it == by_index_.end() ? nullptr : &it->second;
}

Status extract_deflate64_entry(int fd, const ZipDirectoryEntry& raw, archive_entry* entry, DiskWriter& writer) {
  const char* pathname = archive_entry_pathname(entry);
  const std::string quoted = "\"" + std::string(pathname ? pathname : "") + "\"";
  const std::string name = quoted + ": ";
  Result<std::uint64_t> data_start = zip_data_offset(fd, raw);
  if (!data_start) return Error{name + data_start.error()};
  if (Status begun = writer.begin_entry(entry); !begun) return begun;

  std::uint64_t read_offset = data_start.value();
  std::uint64_t compressed_left = raw.compressed_size;
  const ByteSource source = [&](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), compressed_left));
    for (;;) {
      const ssize_t got = ::pread(fd, buffer.data(), wanted, static_cast<off_t>(read_offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Error{name + std::system_category().message(errno)};
      read_offset += static_cast<std::uint64_t>(got);
      compressed_left -= static_cast<std::uint64_t>(got);
      return static_cast<std::size_t>(got);
    }
  };

  std::uint64_t written = 0;
  uLong crc = crc32(0, Z_NULL, 0);
  const ByteSink sink = [&](std::span<const std::uint8_t> data) -> Status {
    if (written + data.size() > raw.uncompressed_size) return Error{name + "more data than the entry declares"};
    crc = crc32_z(crc, data.data(), data.size());
    Status stored = writer.write(data, static_cast<std::int64_t>(written));
    written += data.size();
    return stored;
  };

  if (Status decoded = inflate64(source, sink); !decoded) {
    // The writer's texts already name the entry; the decoder's do not.
    const std::string& text = decoded.error();
    return Error{text.starts_with(quoted) ? text : name + text};
  }
  if (written != raw.uncompressed_size) return Error{name + "less data than the entry declares"};
  if (crc != raw.crc32) return Error{name + "CRC-32 mismatch"};
  return writer.end_entry();
}

}  // namespace torvane

#include "archive/zip_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace torvane {
namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64EndLocator = 0x07064b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kDirectoryHeader = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::size_t kEndOfDirectorySize = 22;
constexpr std::size_t kMaxCommentSize = 65535;

using Bytes = std::vector<std::uint8_t>;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | static_cast<std::uint32_t>(le16(p + 2)) << 16; }
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }

Error bad_directory(const std::string& why) { return Error{"ZIP central directory: " + why}; }

Result<Bytes> read_at(int fd, std::uint64_t offset, std::size_t size) {
  Bytes bytes(size);
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error{std::system_category().message(errno)};
    if (got == 0) return bad_directory("the file ends early");
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

struct DirectoryLocation {
  std::uint64_t entries;
  std::uint64_t size;
  std::uint64_t offset;    // as recorded
  std::uint64_t found_at;  // where the directory really ends (start of the end records)
};

Result<DirectoryLocation> read_zip64_end(int fd, std::uint64_t end_record_pos) {
  if (end_record_pos < 20) return bad_directory("no ZIP64 end record");
  Result<Bytes> locator = read_at(fd, end_record_pos - 20, 20);
  if (!locator) return Error{locator.error()};
  if (le32(locator.value().data()) != kZip64EndLocator) return bad_directory("no ZIP64 end record");
  // The record lies just before its locator; its recorded offset is off when
  // data precedes the archive, so it is not used.
  const std::uint64_t actual = end_record_pos - 20 - 56;
  Result<Bytes> record = read_at(fd, actual, 56);
  if (!record) return Error{record.error()};
  const std::uint8_t* p = record.value().data();
  if (le32(p) != kZip64End) return bad_directory("damaged ZIP64 end record");
  return DirectoryLocation{le64(p + 32), le64(p + 40), le64(p + 48), actual};
}

Result<DirectoryLocation> locate_directory(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Error{std::system_category().message(errno)};
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  if (file_size < kEndOfDirectorySize) return bad_directory("the file is too short");
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEndOfDirectorySize + kMaxCommentSize);
  Result<Bytes> tail = read_at(fd, file_size - tail_size, tail_size);
  if (!tail) return Error{tail.error()};
  const Bytes& bytes = tail.value();
  for (std::size_t pos = bytes.size() - kEndOfDirectorySize + 1; pos-- > 0;) {
    const std::uint8_t* p = bytes.data() + pos;
    if (le32(p) != kEndOfDirectory) continue;
    const std::uint64_t record_pos = file_size - tail_size + pos;
    const std::uint16_t entries = le16(p + 10);
    const std::uint32_t size = le32(p + 12);
    const std::uint32_t offset = le32(p + 16);
    if (entries == 0xffff || size == 0xffffffff || offset == 0xffffffff) return read_zip64_end(fd, record_pos);
    return DirectoryLocation{entries, size, offset, record_pos};
  }
  return bad_directory("no end record");
}

// Fills the sizes and offset that a ZIP64 extra field carries in place of 0xffffffff.
void apply_zip64_extra(const std::uint8_t* extra, std::size_t length, ZipDirectoryEntry& entry, bool need_uncompressed,
                       bool need_compressed, bool need_offset) {
  std::size_t pos = 0;
  while (pos + 4 <= length) {
    const std::uint16_t id = le16(extra + pos);
    const std::uint16_t size = le16(extra + pos + 2);
    const std::uint8_t* field = extra + pos + 4;
    if (pos + 4 + size > length) return;
    if (id == 0x0001) {
      std::size_t at = 0;
      auto next = [&](std::uint64_t& value) {
        if (at + 8 <= size) value = le64(field + at);
        at += 8;
      };
      if (need_uncompressed) next(entry.uncompressed_size);
      if (need_compressed) next(entry.compressed_size);
      if (need_offset) next(entry.local_header_offset);
      return;
    }
    pos += 4 + size;
  }
}

}  // namespace

Result<std::vector<ZipDirectoryEntry>> read_zip_directory(int fd) {
  Result<DirectoryLocation> location = locate_directory(fd);
  if (!location) return Error{location.error()};
  const DirectoryLocation& where = location.value();
  if (where.size > where.found_at) return bad_directory("its size exceeds the file");
  const std::uint64_t start = where.found_at - where.size;
  const std::uint64_t correction = start - std::min(start, where.offset);
  Result<Bytes> directory = read_at(fd, start, static_cast<std::size_t>(where.size));
  if (!directory) return Error{directory.error()};

  const Bytes& bytes = directory.value();
  std::vector<ZipDirectoryEntry> entries;
  std::size_t pos = 0;
  while (pos + 46 <= bytes.size() && le32(bytes.data() + pos) == kDirectoryHeader) {
    const std::uint8_t* p = bytes.data() + pos;
    const std::size_t name_length = le16(p + 28);
    const std::size_t extra_length = le16(p + 30);
    const std::size_t comment_length = le16(p + 32);
    if (pos + 46 + name_length + extra_length + comment_length > bytes.size())
      return bad_directory("an entry overruns the directory");
    ZipDirectoryEntry entry;
    entry.flags = le16(p + 8);
    entry.method = le16(p + 10);
    entry.crc32 = le32(p + 16);
    entry.compressed_size = le32(p + 20);
    entry.uncompressed_size = le32(p + 24);
    entry.local_header_offset = le32(p + 42);
    entry.name.assign(reinterpret_cast<const char*>(p + 46), name_length);
    apply_zip64_extra(p + 46 + name_length, extra_length, entry, entry.uncompressed_size == 0xffffffff,
                      entry.compressed_size == 0xffffffff, entry.local_header_offset == 0xffffffff);
    entry.local_header_offset += correction;
    entries.push_back(std::move(entry));
    pos += 46 + name_length + extra_length + comment_length;
  }
  std::stable_sort(entries.begin(), entries.end(), [](const ZipDirectoryEntry& a, const ZipDirectoryEntry& b) {
    return a.local_header_offset < b.local_header_offset;
  });
  return entries;
}

Result<std::uint64_t> zip_data_offset(int fd, const ZipDirectoryEntry& entry) {
  Result<Bytes> header = read_at(fd, entry.local_header_offset, 30);
  if (!header) return Error{header.error()};
  const std::uint8_t* p = header.value().data();
  if (le32(p) != kLocalHeader) return Error{"ZIP local header of \"" + entry.name + "\" is damaged"};
  return entry.local_header_offset + 30 + le16(p + 26) + le16(p + 28);
}

}  // namespace torvane

#include "archive/zip_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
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
constexpr std::size_t kDirectoryHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kUnicodePathExtra = 0x7075;
constexpr std::uint8_t kUnixHost = 3;
constexpr std::uint32_t kDosFolderAttribute = 0x10;
// Reads of the directory and of the local headers go in windows this large.
constexpr std::size_t kWindowSize = std::size_t{1} << 20;
// Bytes read past a local header's fixed part, for its name and extra field.
constexpr std::size_t kLocalHeaderSlack = 512;

using Bytes = std::vector<std::uint8_t>;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | static_cast<std::uint32_t>(le16(p + 2)) << 16; }
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }

Error bad_directory(const std::string& why) { return {"ZIP central directory: " + why, ErrorKind::damaged}; }

Status read_exactly(int fd, std::uint64_t offset, std::span<std::uint8_t> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t got = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error{std::system_category().message(errno)};
    if (got == 0) return bad_directory("the file ends early");
    done += static_cast<std::size_t>(got);
  }
  return ok_status();
}

Result<Bytes> read_at(int fd, std::uint64_t offset, std::size_t size) {
  Bytes bytes(size);
  if (Status read = read_exactly(fd, offset, bytes); !read) return read.failure();
  return bytes;
}

// Bytes of the file read ahead in one go, so that a million small records
// cost a few hundred reads rather than a million.
class WindowReader {
 public:
  WindowReader(int fd, std::uint64_t end) : fd_(fd), end_(end) {}

  // [offset, offset + size), reading `ahead` bytes from `offset` when they are not at hand.
  Result<const std::uint8_t*> bytes(std::uint64_t offset, std::size_t size, std::size_t ahead) {
    if (offset >= start_ && offset + size <= start_ + window_.size()) return window_.data() + (offset - start_);
    if (offset > end_ || size > end_ - offset) return bad_directory("the file ends early");
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(size, ahead), end_ - offset));
    window_.resize(length);
    start_ = offset;
    if (Status read = read_exactly(fd_, offset, window_); !read) {
      window_.clear();
      return read.failure();
    }
    return window_.data();
  }

 private:
  int fd_;
  std::uint64_t end_;
  std::uint64_t start_ = 0;
  Bytes window_;
};

struct DirectoryLocation {
  std::uint64_t entries;  // as recorded; a hint only, some tools count modulo 65536
  std::uint64_t size;
  std::uint64_t offset;    // as recorded
  std::uint64_t found_at;  // where the directory really ends (start of the end records)
};

Result<DirectoryLocation> read_zip64_end(int fd, std::uint64_t end_record_pos) {
  if (end_record_pos < 20) return bad_directory("no ZIP64 end record");
  Result<Bytes> locator = read_at(fd, end_record_pos - 20, 20);
  if (!locator) return locator.failure();
  if (le32(locator.value().data()) != kZip64EndLocator) return bad_directory("no ZIP64 end record");
  // The record lies just before its locator; its recorded offset is off when
  // data precedes the archive, so it is not used.
  if (end_record_pos < 20 + 56) return bad_directory("no ZIP64 end record");
  const std::uint64_t actual = end_record_pos - 20 - 56;
  Result<Bytes> record = read_at(fd, actual, 56);
  if (!record) return record.failure();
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
  if (!tail) return tail.failure();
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
void apply_zip64_extra(std::span<const std::uint8_t> field, ZipEntry& entry, bool need_size, bool need_compressed,
                       bool need_offset) {
  std::size_t at = 0;
  auto next = [&](std::uint64_t& value) {
    if (at + 8 <= field.size()) value = le64(field.data() + at);
    at += 8;
  };
  if (need_size) next(entry.size);
  if (need_compressed) next(entry.compressed_size);
  if (need_offset) next(entry.header_offset);
}

// The UTF-8 name of an Info-ZIP Unicode path field, when it belongs to `stored`.
std::optional<std::string_view> unicode_path(std::span<const std::uint8_t> field, std::string_view stored) {
  if (field.size() < 5 || field[0] != 1) return std::nullopt;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(stored.data()), static_cast<uInt>(stored.size())));
  if (le32(field.data() + 1) != crc) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(field.data() + 5), field.size() - 5);
}

EntryKind kind_of(std::uint8_t host, std::uint32_t external_attributes, bool named_as_folder) {
  if (named_as_folder) return EntryKind::folder;
  if (host != kUnixHost) return (external_attributes & kDosFolderAttribute) ? EntryKind::folder : EntryKind::file;
  switch ((external_attributes >> 16) & S_IFMT) {
    case 0:
    case S_IFREG:
      return EntryKind::file;
    case S_IFDIR:
      return EntryKind::folder;
    case S_IFLNK:
      return EntryKind::link;
    case S_IFIFO:
      return EntryKind::fifo;
    default:
      return EntryKind::other;
  }
}

// Parses one directory record at `p` (its size already checked) into `entry`, its name appended to `names`.
void parse_record(const std::uint8_t* p, std::uint64_t correction, ZipEntry& entry, std::string& names) {
  const std::size_t name_length = le16(p + 28);
  const std::size_t extra_length = le16(p + 30);
  entry.flags = le16(p + 8);
  entry.method = le16(p + 10);
  entry.crc32 = le32(p + 16);
  entry.compressed_size = le32(p + 20);
  entry.size = le32(p + 24);
  entry.header_offset = le32(p + 42);
  const bool need_size = entry.size == 0xffffffff, need_compressed = entry.compressed_size == 0xffffffff,
             need_offset = entry.header_offset == 0xffffffff;
  const std::string_view stored(reinterpret_cast<const char*>(p + kDirectoryHeaderSize), name_length);
  std::string_view name = stored;
  const std::span<const std::uint8_t> extra(p + kDirectoryHeaderSize + name_length, extra_length);
  for (std::size_t pos = 0; pos + 4 <= extra.size();) {
    const std::uint16_t id = le16(extra.data() + pos);
    const std::uint16_t size = le16(extra.data() + pos + 2);
    if (pos + 4 + size > extra.size()) break;
    const std::span<const std::uint8_t> field = extra.subspan(pos + 4, size);
    if (id == kZip64Extra) apply_zip64_extra(field, entry, need_size, need_compressed, need_offset);
    if (id == kUnicodePathExtra) name = unicode_path(field, stored).value_or(name);
    pos += 4 + size;
  }
  entry.header_offset += correction;

  const bool named_as_folder =
      name.ends_with('/') || (name.find('/') == std::string_view::npos && name.ends_with('\\'));
  entry.kind = kind_of(p[5], le32(p + 38), named_as_folder);
  entry.name_offset = names.size();
  names.append(name);
  if (name.find('/') == std::string_view::npos) std::replace(names.begin() + entry.name_offset, names.end(), '\\', '/');
  while (names.size() > entry.name_offset && names.back() == '/') names.pop_back();
  entry.name_size = static_cast<std::uint16_t>(names.size() - entry.name_offset);
}

Result<ZipDirectory> read_records(int fd, const DirectoryLocation& where) {
  if (where.size > where.found_at) return bad_directory("its size exceeds the file");
  const std::uint64_t start = where.found_at - where.size;
  const std::uint64_t correction = start - std::min(start, where.offset);
  WindowReader reader(fd, where.found_at);
  ZipDirectory directory;
  directory.entries.reserve(static_cast<std::size_t>(std::min(where.entries, where.size / kDirectoryHeaderSize)));
  std::uint64_t pos = 0;
  while (pos + kDirectoryHeaderSize <= where.size) {
    Result<const std::uint8_t*> fixed = reader.bytes(start + pos, kDirectoryHeaderSize, kWindowSize);
    if (!fixed) return fixed.failure();
    if (le32(fixed.value()) != kDirectoryHeader) break;
    const std::size_t record_size =
        kDirectoryHeaderSize + le16(fixed.value() + 28) + le16(fixed.value() + 30) + le16(fixed.value() + 32);
    if (pos + record_size > where.size) return bad_directory("an entry overruns the directory");
    Result<const std::uint8_t*> record = reader.bytes(start + pos, record_size, kWindowSize);
    if (!record) return record.failure();
    parse_record(record.value(), correction, directory.entries.emplace_back(), directory.names);
    pos += record_size;
  }
  return directory;
}

Error overlap(const ZipDirectory& directory, const ZipEntry& entry, const ZipEntry* next) {
  const std::string quoted = "\"" + std::string(directory.name(entry)) + "\"";
  if (!next) return {"ZIP entry " + quoted + " runs into the central directory", ErrorKind::damaged};
  return {"ZIP entries overlap: \"" + std::string(directory.name(*next)) + "\" lies inside the data of " + quoted,
          ErrorKind::damaged};
}

// Reads every local header for where the data starts, and checks that each
// entry's header and data end before the next entry's header begins.
Status locate_data(int fd, std::uint64_t directory_start, ZipDirectory& directory) {
  std::vector<ZipEntry>& entries = directory.entries;
  WindowReader reader(fd, directory_start);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ZipEntry& entry = entries[i];
    const ZipEntry* next = i + 1 < entries.size() ? &entries[i + 1] : nullptr;
    const std::uint64_t next_start = next ? next->header_offset : directory_start;
    if (entry.header_offset >= next_start) return overlap(directory, entry, next);
    // Small entries lie close together: one read takes the headers of many.
    const std::size_t ahead = next_start - entry.header_offset <= kWindowSize / 16
                                  ? kWindowSize
                                  : kLocalHeaderSize + entry.name_size + kLocalHeaderSlack;
    Result<const std::uint8_t*> fixed = reader.bytes(entry.header_offset, kLocalHeaderSize, ahead);
    if (!fixed || le32(fixed.value()) != kLocalHeader)
      return Error{"ZIP local header of \"" + std::string(directory.name(entry)) + "\" is damaged", ErrorKind::damaged};
    entry.local_extra_size = le16(fixed.value() + 28);
    entry.data_offset = entry.header_offset + kLocalHeaderSize + le16(fixed.value() + 26) + entry.local_extra_size;
    if (entry.data_offset > next_start || entry.compressed_size > next_start - entry.data_offset)
      return overlap(directory, entry, next);
  }
  return ok_status();
}

}  // namespace

Result<ZipDirectory> read_zip_directory(int fd) {
  Result<DirectoryLocation> location = locate_directory(fd);
  if (!location) return location.failure();
  Result<ZipDirectory> directory = read_records(fd, location.value());
  if (!directory) return directory;
  std::vector<ZipEntry>& entries = directory.value().entries;
  const auto by_offset = [](const ZipEntry& a, const ZipEntry& b) { return a.header_offset < b.header_offset; };
  // Nearly every archive lists its entries in order; sorting would take a copy of them all.
  if (!std::is_sorted(entries.begin(), entries.end(), by_offset))
    std::stable_sort(entries.begin(), entries.end(), by_offset);
  const std::uint64_t directory_start = location.value().found_at - location.value().size;
  if (Status located = locate_data(fd, directory_start, directory.value()); !located) return located.failure();
  return directory;
}

}  // namespace torvane

#include "archive/zip_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <system_error>

#include "archive/name_encoding.hpp"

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
constexpr std::uint16_t kUtf8NamesFlag = 0x0800;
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

Status read_exactly(const ArchiveSource& archive, std::uint64_t offset, std::span<std::uint8_t> into) {
  Result<std::size_t> got = archive.read_fully(offset, into);
  if (!got) return got.failure();
  if (got.value() < into.size()) return bad_directory("the file ends early");
  return ok_status();
}

Result<Bytes> read_at(const ArchiveSource& archive, std::uint64_t offset, std::size_t size) {
  Bytes bytes(size);
  if (Status read = read_exactly(archive, offset, bytes); !read) return read.failure();
  return bytes;
}

// Bytes of the file read ahead in one go, so that a million small records
// cost a few hundred reads rather than a million.
class WindowReader {
 public:
  WindowReader(const ArchiveSource& archive, std::uint64_t end) : archive_(archive), end_(end) {}

  // [offset, offset + size), reading `ahead` bytes from `offset` when they are not at hand.
  Result<const std::uint8_t*> bytes(std::uint64_t offset, std::size_t size, std::size_t ahead) {
    if (offset >= start_ && offset + size <= start_ + window_.size()) return window_.data() + (offset - start_);
    if (offset > end_ || size > end_ - offset) return bad_directory("the file ends early");
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(size, ahead), end_ - offset));
    window_.resize(length);
    start_ = offset;
    if (Status read = read_exactly(archive_, offset, window_); !read) {
      window_.clear();
      return read.failure();
    }
    return window_.data();
  }

 private:
  const ArchiveSource& archive_;
  std::uint64_t end_;
  std::uint64_t start_ = 0;
  Bytes window_;
};

struct DirectoryLocation {
  std::uint64_t entries;  // as recorded; a hint only, some tools count modulo 65536
  std::uint64_t size;
  std::uint64_t offset;    // as recorded
  std::uint64_t found_at;  // where the directory really ends (start of the end records)
  std::uint32_t volume;    // of a split archive, the one holding the directory's start
};

Result<DirectoryLocation> read_zip64_end(const ArchiveSource& archive, std::uint64_t end_record_pos) {
  if (end_record_pos < 20) return bad_directory("no ZIP64 end record");
  Result<Bytes> locator = read_at(archive, end_record_pos - 20, 20);
  if (!locator) return locator.failure();
  if (le32(locator.value().data()) != kZip64EndLocator) return bad_directory("no ZIP64 end record");
  // The record lies just before its locator; its recorded offset is off when
  // data precedes the archive, so it is not used.
  if (end_record_pos < 20 + 56) return bad_directory("no ZIP64 end record");
  const std::uint64_t actual = end_record_pos - 20 - 56;
  Result<Bytes> record = read_at(archive, actual, 56);
  if (!record) return record.failure();
  const std::uint8_t* p = record.value().data();
  if (le32(p) != kZip64End) return bad_directory("damaged ZIP64 end record");
  return DirectoryLocation{le64(p + 32), le64(p + 40), le64(p + 48), actual, le32(p + 20)};
}

Result<DirectoryLocation> locate_directory(const ArchiveSource& archive) {
  const std::uint64_t file_size = archive.size();
  if (file_size < kEndOfDirectorySize) return bad_directory("the file is too short");
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEndOfDirectorySize + kMaxCommentSize);
  Result<Bytes> tail = read_at(archive, file_size - tail_size, tail_size);
  if (!tail) return tail.failure();
  const Bytes& bytes = tail.value();
  for (std::size_t pos = bytes.size() - kEndOfDirectorySize + 1; pos-- > 0;) {
    const std::uint8_t* p = bytes.data() + pos;
    if (le32(p) != kEndOfDirectory) continue;
    const std::uint64_t record_pos = file_size - tail_size + pos;
    const std::uint16_t entries = le16(p + 10);
    const std::uint32_t size = le32(p + 12);
    const std::uint32_t offset = le32(p + 16);
    const std::uint16_t volume = le16(p + 6);
    if (entries == 0xffff || size == 0xffffffff || offset == 0xffffffff || volume == 0xffff)
      return read_zip64_end(archive, record_pos);
    return DirectoryLocation{entries, size, offset, record_pos, volume};
  }
  return bad_directory("no end record");
}

// Fills the sizes and offset that a ZIP64 extra field carries in place of 0xffffffff.
void apply_zip64_extra(std::span<const std::uint8_t> field, ZipEntry& entry, bool need_size, bool need_compressed,
                       bool need_offset, bool need_volume, std::uint32_t& volume) {
  std::size_t at = 0;
  auto next = [&](std::uint64_t& value) {
    if (at + 8 <= field.size()) value = le64(field.data() + at);
    at += 8;
  };
  if (need_size) next(entry.size);
  if (need_compressed) next(entry.compressed_size);
  if (need_offset) next(entry.header_offset);
  if (need_volume && at + 4 <= field.size()) volume = le32(field.data() + at);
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

// Appends `name`, in UTF-8, to `names` as the entry's: in a name without "/"
// each "\" separates folders, as old Windows tools wrote them; folders lose
// their trailing "/". Then the entry's kind, which the name may tell.
Status append_name(std::string_view name, std::uint8_t host, std::uint32_t attributes, ZipEntry& entry,
                   std::string& names) {
  const bool windows_separators = name.find('/') == std::string_view::npos;
  const bool named_as_folder = name.ends_with('/') || (windows_separators && name.ends_with('\\'));
  entry.kind = kind_of(host, attributes, named_as_folder);
  entry.name_offset = names.size();
  names.append(name);
  if (windows_separators) std::replace(names.begin() + entry.name_offset, names.end(), '\\', '/');
  while (names.size() > entry.name_offset && names.back() == '/') names.pop_back();
  if (names.size() - entry.name_offset > 0xffff) return bad_directory("a name is longer than 65535 bytes");
  entry.name_size = static_cast<std::uint16_t>(names.size() - entry.name_offset);
  return ok_status();
}

// An entry whose name is in an unknown code page, to be finished once all such names are read.
struct LegacyName {
  std::size_t index;
  std::uint8_t host;
  std::uint32_t attributes;
};

// Where a record's offsets count from: the start of the volume ("disk") it
// names, in a split archive; otherwise the start of the file, corrected for
// data before the archive.
struct Offsets {
  std::span<const std::uint64_t> volume_starts;
  std::uint64_t correction;

  Result<std::uint64_t> absolute(std::uint64_t offset, std::uint32_t volume) const {
    if (volume_starts.size() <= 1) return offset + correction;
    if (volume >= volume_starts.size()) return bad_directory("an entry lies on a part of the archive that is missing");
    return volume_starts[volume] + offset;
  }
};

// Parses one directory record at `p` (its size already checked) into `entry`.
// A UTF-8 name (flagged so, or an Info-ZIP Unicode path whose checksum
// matches the stored name) is appended to `names` finished; any other is
// appended as stored, and told in `legacy`.
Status parse_record(const std::uint8_t* p, const Offsets& offsets, ZipEntry& entry, std::string& names,
                    std::optional<LegacyName>& legacy) {
  const std::size_t name_length = le16(p + 28);
  const std::size_t extra_length = le16(p + 30);
  entry.flags = le16(p + 8);
  entry.method = le16(p + 10);
  entry.crc32 = le32(p + 16);
  entry.compressed_size = le32(p + 20);
  entry.size = le32(p + 24);
  entry.header_offset = le32(p + 42);
  std::uint32_t volume = le16(p + 34);
  const bool need_size = entry.size == 0xffffffff, need_compressed = entry.compressed_size == 0xffffffff,
             need_offset = entry.header_offset == 0xffffffff, need_volume = volume == 0xffff;
  const std::string_view stored(reinterpret_cast<const char*>(p + kDirectoryHeaderSize), name_length);
  std::optional<std::string_view> unicode;
  const std::span<const std::uint8_t> extra(p + kDirectoryHeaderSize + name_length, extra_length);
  for (std::size_t pos = 0; pos + 4 <= extra.size();) {
    const std::uint16_t id = le16(extra.data() + pos);
    const std::uint16_t size = le16(extra.data() + pos + 2);
    if (pos + 4 + size > extra.size()) break;
    const std::span<const std::uint8_t> field = extra.subspan(pos + 4, size);
    if (id == kZip64Extra)
      apply_zip64_extra(field, entry, need_size, need_compressed, need_offset, need_volume, volume);
    if (id == kUnicodePathExtra && !unicode) unicode = unicode_path(field, stored);
    pos += 4 + size;
  }
  Result<std::uint64_t> offset = offsets.absolute(entry.header_offset, volume);
  if (!offset) return offset.failure();
  entry.header_offset = offset.value();

  const std::uint8_t host = p[5];
  const std::uint32_t attributes = le32(p + 38);
  if (unicode || (entry.flags & kUtf8NamesFlag))
    return append_name(unicode.value_or(stored), host, attributes, entry, names);
  legacy = LegacyName{0, host, attributes};
  entry.name_offset = names.size();
  entry.name_size = static_cast<std::uint16_t>(stored.size());
  names.append(stored);
  return ok_status();
}

// Reads the names stored in an unknown code page in the one all of them
// share, and finishes them.
Status decode_legacy_names(ZipDirectory& directory, const std::vector<LegacyName>& legacy) {
  std::vector<std::string_view> beyond_ascii;
  for (const LegacyName& name : legacy) {
    const std::string_view raw = directory.name(directory.entries[name.index]);
    if (std::any_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      beyond_ascii.push_back(raw);
  }
  const NameDecoder decoder = NameDecoder::for_names(beyond_ascii);
  if (!beyond_ascii.empty()) directory.name_encoding = decoder.encoding();
  std::string names;
  names.reserve(directory.names.size());
  auto next = legacy.begin();
  for (std::size_t i = 0; i < directory.entries.size(); ++i) {
    ZipEntry& entry = directory.entries[i];
    const std::string_view name = directory.name(entry);
    if (next == legacy.end() || next->index != i) {
      entry.name_offset = names.size();
      names.append(name);
      continue;
    }
    if (Status finished = append_name(decoder.decode(name), next->host, next->attributes, entry, names); !finished)
      return finished;
    ++next;
  }
  directory.names = std::move(names);
  return ok_status();
}

Result<ZipDirectory> read_records(const ArchiveSource& archive, std::span<const std::uint64_t> volume_starts,
                                  const DirectoryLocation& where, std::uint64_t start) {
  const Offsets offsets{volume_starts, start - std::min(start, where.offset)};
  WindowReader reader(archive, where.found_at);
  ZipDirectory directory;
  directory.entries.reserve(static_cast<std::size_t>(std::min(where.entries, where.size / kDirectoryHeaderSize)));
  std::vector<LegacyName> legacy;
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
    std::optional<LegacyName> stored_as_is;
    if (Status parsed =
            parse_record(record.value(), offsets, directory.entries.emplace_back(), directory.names, stored_as_is);
        !parsed)
      return parsed.failure();
    if (stored_as_is) legacy.push_back({directory.entries.size() - 1, stored_as_is->host, stored_as_is->attributes});
    pos += record_size;
  }
  if (!legacy.empty())
    if (Status decoded = decode_legacy_names(directory, legacy); !decoded) return decoded.failure();
  return directory;
}

// Where the directory starts: just before the end records, where a single
// file holds it; where the end record says, in a split archive.
Result<std::uint64_t> directory_start(const DirectoryLocation& where, std::span<const std::uint64_t> volume_starts) {
  if (where.size > where.found_at) return bad_directory("its size exceeds the file");
  if (volume_starts.size() <= 1) return where.found_at - where.size;
  if (where.volume >= volume_starts.size()) return bad_directory("it lies on a part of the archive that is missing");
  const std::uint64_t start = volume_starts[where.volume] + where.offset;
  if (start > where.found_at - where.size) return bad_directory("its size exceeds the file");
  return start;
}

Error overlap(const ZipDirectory& directory, const ZipEntry& entry, const ZipEntry* next) {
  const std::string quoted = "\"" + std::string(directory.name(entry)) + "\"";
  if (!next) return {"ZIP entry " + quoted + " runs into the central directory", ErrorKind::damaged};
  return {"ZIP entries overlap: \"" + std::string(directory.name(*next)) + "\" lies inside the data of " + quoted,
          ErrorKind::damaged};
}

// Reads every local header for where the data starts, and checks that each
// entry's header and data end before the next entry's header begins.
Status locate_data(const ArchiveSource& archive, std::uint64_t directory_start, ZipDirectory& directory) {
  std::vector<ZipEntry>& entries = directory.entries;
  WindowReader reader(archive, directory_start);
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

Result<ZipDirectory> read_zip_directory(const ArchiveSource& archive, std::span<const std::uint64_t> volume_starts) {
  Result<DirectoryLocation> location = locate_directory(archive);
  if (!location) return location.failure();
  Result<std::uint64_t> start = directory_start(location.value(), volume_starts);
  if (!start) return start.failure();
  Result<ZipDirectory> directory = read_records(archive, volume_starts, location.value(), start.value());
  if (!directory) return directory;
  std::vector<ZipEntry>& entries = directory.value().entries;
  const auto by_offset = [](const ZipEntry& a, const ZipEntry& b) { return a.header_offset < b.header_offset; };
  // Nearly every archive lists its entries in order; sorting would take a copy of them all.
  if (!std::is_sorted(entries.begin(), entries.end(), by_offset))
    std::stable_sort(entries.begin(), entries.end(), by_offset);
  if (Status located = locate_data(archive, start.value(), directory.value()); !located) return located.failure();
  return directory;
}

}  // namespace torvane

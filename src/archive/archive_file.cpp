#include "archive/archive_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/unicode.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;

// Enough for every signature below; a tar header's magic lies at 257.
constexpr std::size_t kHeadSize = 512;
// A self-extracting 7z: a program, then the archive, within this many bytes.
constexpr std::uint64_t kSfxSearchLimit = std::uint64_t{1} << 20;
constexpr std::size_t kMaxVolumes = 9999;

using Bytes = std::vector<std::uint8_t>;

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t at = 0) {
  return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

constexpr std::string_view kSevenZipSignature{"7z\xbc\xaf\x27\x1c", 6};
constexpr std::string_view kXzSignature{"\xfd\x37zXZ\x00", 6};
constexpr std::string_view kElfSignature{"\x7f\x45LF", 4};

// A 7z start header at `at` of an archive that holds something: its
// signature, the checksum of what follows it, a header to point at.
bool sevenzip_start_header_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (!starts_with(bytes, kSevenZipSignature, at) || bytes.size() < at + 32) return false;
  const std::uint8_t* p = bytes.data() + at;
  const std::uint32_t stored = p[8] | p[9] << 8 | p[10] << 16 | static_cast<std::uint32_t>(p[11]) << 24;
  const bool has_header = std::any_of(p + 20, p + 28, [](std::uint8_t byte) { return byte != 0; });
  return crc32_z(0, p + 12, 20) == stored && has_header;
}

std::optional<ArchiveKind> kind_from_head(std::span<const std::uint8_t> head) {
  if (starts_with(head, kSevenZipSignature)) return ArchiveKind::seven_zip;
  // A local header, an empty archive's end record, a split archive's marker.
  for (std::string_view zip : {"PK\x03\x04", "PK\x05\x06", "PK\x07\x08", "PK00"})
    if (starts_with(head, zip)) return ArchiveKind::zip;
  if (starts_with(head, {"Rar!\x1a\x07\x00", 7}) || starts_with(head, {"Rar!\x1a\x07\x01\x00", 8}))
    return ArchiveKind::rar;
  // gzip, xz, Zstandard, bzip2: taken for a compressed tar, which the reader confirms.
  for (std::string_view stream :
       {std::string_view("\x1f\x8b"), kXzSignature, std::string_view("\x28\xb5\x2f\xfd"), std::string_view("BZh")})
    if (starts_with(head, stream)) return ArchiveKind::tar;
  if (starts_with(head, "ustar", 257)) return ArchiveKind::tar;
  return std::nullopt;
}

// A ZIP's end record near the end: a ZIP behind a program or other data.
Result<bool> has_zip_end_record(const ArchiveSource& bytes) {
  constexpr std::size_t kTail = 22 + 65535;
  const std::uint64_t size = bytes.size();
  Bytes tail(static_cast<std::size_t>(std::min<std::uint64_t>(size, kTail)));
  Result<std::size_t> got = bytes.read_fully(size - tail.size(), tail);
  if (!got) return got.failure();
  for (std::size_t at = tail.size() >= 22 ? tail.size() - 22 + 1 : 0; at-- > 0;)
    if (starts_with(tail, "PK\x05\x06", at)) return true;
  return false;
}

// Where a 7z archive starts behind a program (ELF or PE), if it does.
Result<std::optional<std::uint64_t>> sevenzip_behind_program(const ArchiveSource& bytes,
                                                             std::span<const std::uint8_t> head) {
  if (!starts_with(head, kElfSignature) && !starts_with(head, "MZ")) return std::optional<std::uint64_t>();
  Bytes window(static_cast<std::size_t>(std::min(bytes.size(), kSfxSearchLimit)));
  Result<std::size_t> got = bytes.read_fully(0, window);
  if (!got) return got.failure();
  for (std::size_t at = 1; at + 32 <= window.size(); ++at)
    if (window[at] == '7' && sevenzip_start_header_at(window, at)) return std::optional<std::uint64_t>(at);
  return std::optional<std::uint64_t>();
}

Error system_failure() {
  const int number = errno;
  return {std::system_category().message(number), errno_kind(number)};
}

Result<std::shared_ptr<const UniqueFd>> open_file(const fs::path& path, std::uint64_t& size) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return system_failure();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return system_failure();
  // A FIFO or a device would block the reader or never end.
  if (!S_ISREG(info.st_mode)) return Error{"not a regular file", ErrorKind::unsupported};
  size = static_cast<std::uint64_t>(info.st_size);
  return std::make_shared<const UniqueFd>(std::move(fd));
}

// The parts of a split archive, `first` among them, in order.
struct Volumes {
  std::vector<fs::path> parts;
  bool zip_disks = false;  // a split ZIP, whose offsets count from each part's start
};

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The file beside `base` with the extension `extension`, written in lower or upper case.
std::optional<fs::path> sibling(const fs::path& base, std::string extension) {
  const fs::path lower = base.string() + extension;
  if (is_file(lower)) return lower;
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  const fs::path upper = base.string() + extension;
  if (is_file(upper)) return upper;
  return std::nullopt;
}

// The number after `prefix` in an extension such as ".001" or ".z01", of `width` digits at least.
std::optional<std::size_t> volume_number(std::string_view extension, std::string_view prefix, std::size_t width) {
  if (!extension.starts_with(prefix) || extension.size() < prefix.size() + width) return std::nullopt;
  const std::string_view digits = extension.substr(prefix.size());
  std::size_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

std::string numbered(std::size_t number, std::size_t width) {
  std::string digits = std::to_string(number);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

Result<Volumes> volumes_of(const fs::path& file) {
  const std::string extension = to_lower_utf8(file.extension().string()).value_or("");
  const fs::path base = file.parent_path() / file.stem();
  const auto later_part = [](const fs::path& first) {
    return Error{"this is a later part of a split archive: open " + first.filename().string(), ErrorKind::invalid};
  };
  // "name.ext.001", "name.ext.002", ...: the bytes of one archive, cut in pieces.
  if (const std::optional<std::size_t> number = volume_number(extension, ".", 3); number && extension.size() == 4) {
    if (*number != 1) {
      if (std::optional<fs::path> first = sibling(base, ".001")) return later_part(*first);
      return Volumes{{file}};
    }
    Volumes volumes{{file}};
    for (std::size_t n = 2; n <= kMaxVolumes; ++n) {
      std::optional<fs::path> next = sibling(base, "." + numbered(n, 3));
      if (!next) break;
      volumes.parts.push_back(std::move(*next));
    }
    return volumes;
  }
  // "name.z01", "name.z02", ..., then "name.zip", which holds the directory.
  const std::optional<std::size_t> zip_part = volume_number(extension, ".z", 2);
  const std::optional<fs::path> first_zip_part = sibling(base, ".z01");
  if (!first_zip_part || (!zip_part && extension != ".zip")) return Volumes{{file}};
  if (zip_part && *zip_part != 1) return later_part(*first_zip_part);
  Volumes volumes{{}, true};
  for (std::size_t n = 1; n <= kMaxVolumes; ++n) {
    std::optional<fs::path> part = sibling(base, ".z" + numbered(n, 2));
    if (!part) break;
    volumes.parts.push_back(std::move(*part));
  }
  std::optional<fs::path> last = sibling(base, ".zip");
  if (!last)
    return Error{"the last part of this split archive, " + base.filename().string() + ".zip, is missing",
                 ErrorKind::not_found};
  volumes.parts.push_back(std::move(*last));
  return volumes;
}

}  // namespace

Result<std::optional<ArchiveFile>> open_archive_file(const fs::path& file) {
  Result<Volumes> volumes = volumes_of(file);
  if (!volumes) return volumes.failure();
  ArchiveSource bytes;
  std::vector<std::uint64_t> starts;
  for (const fs::path& part : volumes.value().parts) {
    std::uint64_t size = 0;
    Result<std::shared_ptr<const UniqueFd>> opened = open_file(part, size);
    if (!opened) return opened.failure().prefixed(part.filename().string() + ": ");
    starts.push_back(bytes.size());
    bytes.add_file_range(std::move(opened).value(), 0, size);
  }
  Bytes head(kHeadSize);
  Result<std::size_t> got = bytes.read_fully(0, head);
  if (!got) return got.failure();
  head.resize(got.value());

  ArchiveFile archive{ArchiveKind::zip, std::move(bytes), std::move(starts)};
  if (!volumes.value().zip_disks) archive.volume_starts = {0};
  if (std::optional<ArchiveKind> kind = kind_from_head(head)) {
    archive.kind = *kind;
    return std::optional(std::move(archive));
  }
  Result<bool> zip = has_zip_end_record(archive.bytes);
  if (!zip) return zip.failure();
  if (zip.value()) return std::optional(std::move(archive));
  Result<std::optional<std::uint64_t>> sfx = sevenzip_behind_program(archive.bytes, head);
  if (!sfx) return sfx.failure();
  if (!sfx.value()) return std::optional<ArchiveFile>();
  ArchiveSource behind;
  behind.add_range(archive.bytes, *sfx.value(), archive.bytes.size() - *sfx.value());
  return std::optional(ArchiveFile{ArchiveKind::seven_zip, std::move(behind), {0}});
}

bool named_like_an_archive(std::string_view name) {
  const std::optional<std::string> lower = to_lower_utf8(name.substr(name.rfind('/') + 1));
  if (!lower) return false;
  for (std::string_view extension : {".zip", ".zipx", ".7z", ".rar", ".tar", ".tgz", ".tar.gz", ".txz", ".tar.xz",
                                     ".tzst", ".tar.zst", ".tbz", ".tbz2", ".tar.bz2"})
    if (lower->ends_with(extension) && lower->size() > extension.size()) return true;
  return false;
}

}  // namespace torvane

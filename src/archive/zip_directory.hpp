#pragma once
// Our own reading of a ZIP file's central directory and local headers: what
// each entry is, where its data lies and how it is compressed, and the check
// that no two entries share data (nine entries naming one stream write nine
// times what the file holds, past any check of the declared sizes).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry_policy.hpp"
#include "archive/reader.hpp"
#include "platform/result.hpp"

namespace torvane {

inline constexpr std::uint16_t kZipMethodStored = 0;
inline constexpr std::uint16_t kZipMethodDeflate = 8;
inline constexpr std::uint16_t kZipMethodDeflate64 = 9;

// One entry, kept small: an archive of a million entries holds a million of them.
struct ZipEntry {
  std::uint64_t header_offset = 0;  // of its local header, corrected for data before the archive
  std::uint64_t data_offset = 0;    // just past its local header
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t name_offset = 0;  // in ZipDirectory::names
  std::uint32_t crc32 = 0;
  std::uint16_t name_size = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint16_t local_extra_size = 0;  // the extra field ends where the data starts
  EntryKind kind = EntryKind::file;

  bool encrypted() const { return (flags & 1) != 0; }
  std::uint64_t data_end() const { return data_offset + compressed_size; }
};

struct ZipDirectory {
  std::vector<ZipEntry> entries;  // by the offset of their local headers: the archive's order
  std::string names;              // UTF-8
  // The code page that the names stored without one were read in (see
  // NameDecoder); empty when none needed reading.
  std::string name_encoding;

  std::string_view name(const ZipEntry& entry) const {
    return std::string_view(names).substr(entry.name_offset, entry.name_size);
  }
};

// Names are UTF-8: the Info-ZIP Unicode path when its checksum matches the
// stored name, otherwise the stored bytes, flagged as UTF-8 or read in the
// code page all unflagged names share; in a name without "/" each "\"
// separates folders, as old Windows tools wrote them (told after the bytes
// are read, since a Shift_JIS character may end in that byte); folders lose
// their trailing "/". The kind comes from the Unix mode when a Unix tool made
// the entry, otherwise from the name and the DOS attributes. A split
// archive's offsets count from the volumes' starts in `volume_starts`; with
// one volume, from the file's, corrected for data before the archive.
Result<ZipDirectory> read_zip_directory(const ArchiveSource& archive, std::span<const std::uint64_t> volume_starts);

}  // namespace torvane

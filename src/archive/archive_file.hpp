#pragma once
// What a file holds, told by its bytes rather than its name: the kind of
// archive, and all its volumes when it is the first part of a split archive.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "archive/reader.hpp"
#include "platform/result.hpp"

namespace torvane {

enum class ArchiveKind { zip, seven_zip, tar, rar };

struct ArchiveFile {
  ArchiveKind kind;
  ArchiveSource bytes;  // every volume, one after the other
  // Where each volume starts in `bytes`: a split ZIP counts its offsets from
  // the start of the volume ("disk") that holds them.
  std::vector<std::uint64_t> volume_starts;
};

// The archive `file` is, with the volumes beside it: "name.7z.001" (or any
// "name.ext.001") joins "name.ext.002" and on, while they follow each other;
// "name.z01" or "name.zip" beside "name.z01" join "name.z01", "name.z02", ...,
// "name.zip". Nothing when the file is no archive read here; an error when it
// cannot be read, or is a later part of a split archive.
Result<std::optional<ArchiveFile>> open_archive_file(const std::filesystem::path& file);

// A name an archive may have inside another: the extensions of the kinds
// above and their volumes' (".zip", ".7z", ".tar.gz", ".rar", ".001", ...).
bool named_like_an_archive(std::string_view name);

}  // namespace torvane

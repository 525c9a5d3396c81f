#pragma once
// Whole-archive extraction of ZIP, 7z, tar and RAR files into one folder,
// with every entry kept inside it, and the archives inside opened in turn.
#include <filesystem>
#include <stop_token>

#include "archive/archive_file.hpp"
#include "archive/progress.hpp"
#include "platform/result.hpp"

namespace torvane {

// Archives inside archives are opened this deep, the outermost counting as one.
inline constexpr int kMaxArchiveDepth = 3;

// Extracts every entry of the archive into the destination folder, which must
// exist. Failure gives one error, its message with its prefix ("Failed to
// read ZIP: ", "Failed to extract ZIP: ", "Failed to extract 7Z: ", "Failed
// to extract TAR: ", "Failed to extract RAR: ") and its kind (damaged,
// refused for an entry that would land outside, unsupported, ...), or
// Error::cancelled() once `stop` is requested, which is looked at between
// entries and between blocks of an entry's data; the reading of the headers
// is abandoned where it is. Whatever was written before is left for the
// caller to delete with the folder. A file written that is named like an
// archive and is one becomes a folder of its name holding what it held, under
// the same checks, down to kMaxArchiveDepth; one that fails stays as it was,
// with a line on the log. `shown` names the archive on the log. `progress`,
// when given, hears from the workers how far the writing has come, from the
// first write on (see ProgressMeter), anew for each archive inside.
Status extract_archive(const ArchiveFile& archive, const std::filesystem::path& destination, const std::string& shown,
                       std::stop_token stop = {}, const ProgressReport& progress = {});

// The same for the archive `archive_file` is by its bytes; "Failed to open
// archive: " and the reason when it is none or cannot be read.
Status extract_archive(const std::filesystem::path& archive_file, const std::filesystem::path& destination,
                       std::stop_token stop = {}, const ProgressReport& progress = {});

}  // namespace torvane

#pragma once
// Whole-archive extraction of ZIP and 7z files into one folder, with every
// entry kept inside it.
#include <filesystem>
#include <stop_token>

#include "archive/progress.hpp"
#include "platform/result.hpp"

namespace torvane {

enum class ArchiveKind { zip, seven_zip };

// Extracts every entry of the archive into the destination folder, which must
// exist. Failure gives one error, its message with its prefix ("Failed to open
// ZIP file: ", "Failed to read ZIP: ", "Failed to extract ZIP: ", "Failed to
// extract 7Z: ") and its kind (damaged, refused for an entry that would land
// outside, unsupported, ...), or Error::cancelled() once `stop` is requested,
// which is looked at between entries and between blocks of an entry's data. Whatever
// was written before is left for the caller to delete with the folder.
// `progress`, when given, hears from the workers how far the writing has come,
// from the first write on (see ProgressMeter).
Status extract_archive(const std::filesystem::path& archive_file, const std::filesystem::path& destination,
                       ArchiveKind kind, std::stop_token stop = {}, const ProgressReport& progress = {});

}  // namespace torvane

#pragma once
// Whole-archive extraction of ZIP and 7z files into one folder, with every
// entry kept inside it.
#include <filesystem>

#include "result.hpp"

namespace torvane {

enum class ArchiveKind { zip, seven_zip };

// Extracts every entry of the archive into the destination folder, which must
// exist. Failure gives one message with its prefix ("Failed to open ZIP
// file: ", "Failed to read ZIP: ", "Failed to extract ZIP: ", "Failed to
// extract 7Z: "); whatever was written before it is left for the caller to
// delete with the folder.
Status extract_archive(const std::filesystem::path& archive_file, const std::filesystem::path& destination,
                       ArchiveKind kind);

}  // namespace torvane

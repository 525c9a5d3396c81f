#pragma once
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/result.hpp"

namespace torvane {

// The first of "<stem><extension>", "<stem> (1)<extension>", "<stem> (2)<extension>", ...
// that names nothing in `folder` (not even a dangling link).
std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view stem,
                                  std::string_view extension);

// A download is written in `folder` under a hidden name from
// create_download_staging, and once complete published beside it without
// replacing anything: "name.ext", else "name (1).ext", "name (2).ext", ...,
// whichever is free then. Only the last component of the suggested name is used.
Result<std::filesystem::path> create_download_staging(const std::filesystem::path& folder,
                                                      std::string_view suggested_name);
Result<std::filesystem::path> publish_download(const std::filesystem::path& staged, std::string_view suggested_name);

// Creates an empty file (a folder when `directory`) in `folder` for what will become `name`
// there while it is written, with the permissions a new file gets: ".<name>.part-<random>".
Result<std::filesystem::path> create_staging(const std::filesystem::path& folder, std::string_view name,
                                             bool directory);

// Moves the finished file or folder `from` (in `folder`) to the first of unique_path's names
// that is free at the moment of the move, replacing nothing: a name another program takes
// meanwhile is passed over. `before(to)` runs before each try (a folder's contents may be
// named after it). Answers the path taken.
Result<std::filesystem::path> rename_to_unique_path(
    const std::filesystem::path& from, const std::filesystem::path& folder, std::string_view stem,
    std::string_view extension, const std::function<Status(const std::filesystem::path& to)>& before = {});

}  // namespace torvane

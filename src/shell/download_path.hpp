#pragma once
#include <filesystem>
#include <string_view>

namespace torvane {

// The first of "<stem><extension>", "<stem> (1)<extension>", "<stem> (2)<extension>", ...
// that names nothing in `folder` (not even a dangling link).
std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view stem,
                                  std::string_view extension);

// Where a download named `suggested_name` goes in `folder` without replacing
// anything there: "name.ext", else "name (1).ext", "name (2).ext", ...
// Only the last component of the suggested name is used.
std::filesystem::path unique_download_path(const std::filesystem::path& folder, std::string_view suggested_name);

}  // namespace torvane

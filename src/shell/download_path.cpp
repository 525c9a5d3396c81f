#include "shell/download_path.hpp"

#include <string>
#include <system_error>

namespace torvane {

std::filesystem::path unique_download_path(const std::filesystem::path& folder, std::string_view suggested_name) {
  std::string name = std::filesystem::path(suggested_name).filename().string();
  if (name.empty() || name == "." || name == "..") name = "download";
  auto dot = name.find_last_of('.');
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  const std::string stem = name.substr(0, dot), extension = name.substr(dot);

  std::filesystem::path candidate = folder / name;
  std::error_code error;
  for (int counter = 1; std::filesystem::exists(std::filesystem::symlink_status(candidate, error)); ++counter)
    candidate = folder / (stem + " (" + std::to_string(counter) + ")" + extension);
  return candidate;
}

}  // namespace torvane

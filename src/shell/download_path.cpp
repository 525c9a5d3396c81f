#include "shell/download_path.hpp"

#include <string>
#include <system_error>

namespace torvane {

std::filesystem::path unique_download_path(const std::filesystem::path& folder, std::string_view suggested_name) {
  std::string name = std::filesystem::path(suggested_name).filename().string();
  if (name.empty() || name == "." || name == "..") name = "download";
  auto dot = name.find_last_of('.');
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  return unique_path(folder, std::string_view(name).substr(0, dot), std::string_view(name).substr(dot));
}

std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view stem,
                                  std::string_view extension) {
  std::filesystem::path candidate = folder / (std::string(stem) + std::string(extension));
  std::error_code error;
  for (int counter = 1; std::filesystem::exists(std::filesystem::symlink_status(candidate, error)); ++counter)
    candidate = folder / (std::string(stem) + " (" + std::to_string(counter) + ")" + std::string(extension));
  return candidate;
}

}  // namespace torvane

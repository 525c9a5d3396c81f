#include "shell/download_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

namespace torvane {

namespace {

// Another program would have to take each free name just before us.
constexpr int kRenameAttempts = 100;

// 0, or the errno of the failed rename; EEXIST when `to` names something.
int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A filesystem that cannot refuse to replace: look first, leaving only the moment between.
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(to, error))) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// A download's name, from the last component of the page's suggestion, as its stem and extension.
std::pair<std::string, std::string> download_name(std::string_view suggested_name) {
  std::string name = std::filesystem::path(suggested_name).filename().string();
  if (name.empty() || name == "." || name == "..") name = "download";
  auto dot = name.find_last_of('.');
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

Result<std::filesystem::path> create_download_staging(const std::filesystem::path& folder,
                                                      std::string_view suggested_name) {
  auto [stem, extension] = download_name(suggested_name);
  return create_staging(folder, stem + extension, false);
}

Result<std::filesystem::path> publish_download(const std::filesystem::path& staged, std::string_view suggested_name) {
  auto [stem, extension] = download_name(suggested_name);
  return rename_to_unique_path(staged, staged.parent_path(), stem, extension);
}

std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view stem,
                                  std::string_view extension) {
  std::filesystem::path candidate = folder / (std::string(stem) + std::string(extension));
  std::error_code error;
  for (int counter = 1; std::filesystem::exists(std::filesystem::symlink_status(candidate, error)); ++counter)
    candidate = folder / (std::string(stem) + " (" + std::to_string(counter) + ")" + std::string(extension));
  return candidate;
}

Result<std::filesystem::path> create_staging(const std::filesystem::path& folder, std::string_view name,
                                             bool directory) {
  std::random_device random;
  for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".part-%08x", static_cast<unsigned>(random()));
    auto path = folder / ("." + std::string(name) + suffix);
    // Not mkstemp or mkdtemp: their owner-only modes would stay with the finished file.
    const int created =
        directory ? ::mkdir(path.c_str(), 0777) : ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (created >= 0) {
      if (!directory) ::close(created);
      return path;
    }
    if (errno != EEXIST)
      return Error{"cannot create a file in " + folder.string() + ": " +
                   std::error_code(errno, std::generic_category()).message()};
  }
  return Error{"cannot find a free staging name for " + std::string(name) + " in " + folder.string()};
}

Result<std::filesystem::path> rename_to_unique_path(const std::filesystem::path& from,
                                                    const std::filesystem::path& folder, std::string_view stem,
                                                    std::string_view extension,
                                                    const std::function<Status(const std::filesystem::path&)>& before) {
  for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
    auto to = unique_path(folder, stem, extension);
    if (before)
      if (auto ready = before(to); !ready) return ready.failure();
    const int failure = rename_without_replacing(from, to);
    if (failure == 0) return to;
    if (failure != EEXIST)
      return Error{"cannot name " + to.string() + ": " + std::error_code(failure, std::generic_category()).message()};
  }
  return Error{"cannot find a free name for " + std::string(stem) + std::string(extension) + " in " + folder.string()};
}

}  // namespace torvane

#include "intake/file_roots.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace torvane {

namespace fs = std::filesystem;

OpenedFile::OpenedFile(OpenedFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

int OpenedFile::release() { return std::exchange(fd_, -1); }

namespace {

// Whole components: /a/b holds /a/b and /a/b/c, not /a/bc.
bool is_within(const fs::path& root, const fs::path& path) {
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

// Whether a component of `path` below `root` names a hidden file or folder.
bool hidden_below(const fs::path& root, const fs::path& path) {
  auto component = std::mismatch(root.begin(), root.end(), path.begin(), path.end()).second;
  return std::any_of(component, path.end(), [](const fs::path& name) { return name.string().starts_with('.'); });
}

const char* const kOutside = "outside the folders and pictures opened";

}  // namespace

void FileRoots::offer(const std::string& path) {
  std::lock_guard lock(mutex_);
  offered_.insert(path);
}

bool FileRoots::offered(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return offered_.contains(path);
}

void FileRoots::grant_folder(const fs::path& folder) {
  std::error_code error;
  fs::path resolved = fs::canonical(folder, error);
  if (error) return;
  std::lock_guard lock(mutex_);
  folders_.push_back(std::move(resolved));
}

void FileRoots::grant_file(const fs::path& file) {
  std::error_code error;
  fs::path resolved = fs::canonical(file, error);
  if (error) return;
  std::lock_guard lock(mutex_);
  files_.insert(std::move(resolved));
}

bool FileRoots::granted_file(const fs::path& file) const {
  std::error_code error;
  const fs::path resolved = fs::canonical(file, error);
  if (error) return false;
  std::lock_guard lock(mutex_);
  return files_.contains(resolved);
}

std::optional<std::string> FileRoots::refusal(const fs::path& resolved) const {
  std::lock_guard lock(mutex_);
  if (files_.contains(resolved)) return std::nullopt;
  bool inside = false;
  for (const fs::path& root : folders_) {
    if (!is_within(root, resolved)) continue;
    if (!hidden_below(root, resolved)) return std::nullopt;
    inside = true;
  }
  return inside ? "hidden, or inside a hidden folder" : kOutside;
}

bool FileRoots::holds(const fs::path& path) const {
  std::error_code error;
  const fs::path resolved = fs::canonical(path, error);
  return !error && !refusal(resolved);
}

LocalFileAccess FileRoots::open(const std::string& path) const {
  // A path that does not exist is resolved as far as it does, so that only paths
  // inside a root learn whether they exist.
  const auto refused = [](std::string reason) { return Error{std::move(reason), ErrorKind::refused}; };
  if (!fs::path(path).is_absolute()) return refused("not an absolute path");
  std::error_code error;
  const fs::path requested = fs::weakly_canonical(path, error);
  if (error) return refused(kOutside);
  if (auto reason = refusal(requested)) return refused(*reason);
  const auto fault = [] {
    const int number = errno;
    return Error{std::system_category().message(number), errno_kind(number)};
  };
  // Non-blocking, so that a FIFO cannot hold the open; regular files ignore the flag.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fault();
  OpenedFile file(fd, 0);  // closes it on every refusal below
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fault();
  if (!S_ISREG(status.st_mode)) return Error{path + " is not a file"};
  // What was opened, not what the path named a moment before: a link swapped in
  // between resolving and opening is caught here.
  const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  if (error) return Error{error.message()};
  if (auto reason = refusal(opened)) return refused(*reason);
  return OpenedFile(file.release(), status.st_size);
}

}  // namespace torvane

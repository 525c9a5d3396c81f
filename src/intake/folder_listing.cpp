#include "intake/folder_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace torvane {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

Error os_error(int error_number) { return {os_error_text(error_number), errno_kind(error_number)}; }

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::folder;
  return EntryKind::other;
}

// The listing's own type is trusted except for links and file systems that
// do not report one; those are asked of the target.
EntryKind kind_of(int folder_fd, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
      return EntryKind::file;
    case DT_DIR:
      return EntryKind::folder;
    case DT_LNK:
    case DT_UNKNOWN: {
      struct stat target;
      if (fstatat(folder_fd, entry.d_name, &target, 0) != 0) return EntryKind::other;
      return kind_of_mode(target.st_mode);
    }
    default:
      return EntryKind::other;
  }
}

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

std::string os_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

Result<OpenFolder> OpenFolder::open(const std::string& path) {
  return from_descriptor(::open(path.c_str(), kFolderFlags));
}

Result<OpenFolder> OpenFolder::open_child(const std::string& name) const {
  return from_descriptor(::openat(dirfd(dir_), name.c_str(), kFolderFlags));
}

Result<OpenFolder> OpenFolder::from_descriptor(int fd) {
  if (fd < 0) return os_error(errno);
  struct stat folder;
  if (fstat(fd, &folder) != 0) {
    const int error_number = errno;
    ::close(fd);
    return os_error(error_number);
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int error_number = errno;
    ::close(fd);
    return os_error(error_number);
  }
  return OpenFolder(dir, FolderId{folder.st_dev, folder.st_ino});
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)), id_(other.id_) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    if (dir_ != nullptr) closedir(dir_);
    dir_ = std::exchange(other.dir_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  if (dir_ != nullptr) closedir(dir_);
}

Result<std::vector<FolderEntry>> OpenFolder::read_entries() {
  std::vector<FolderEntry> entries;
  const int fd = dirfd(dir_);
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir_);
    if (entry == nullptr) {
      if (errno != 0) return os_error(errno);
      return entries;
    }
    if (is_dot_or_dot_dot(entry->d_name)) continue;
    entries.push_back({entry->d_name, kind_of(fd, *entry)});
  }
}

}  // namespace torvane

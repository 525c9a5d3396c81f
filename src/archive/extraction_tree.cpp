#include "archive/extraction_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "archive/entry_policy.hpp"

namespace torvane {
namespace {

// Left free so that a full extraction never fills the disk to the last block,
// but no more than a twentieth of the file system: a small temp folder stays usable.
constexpr std::uint64_t kMaxFreeSpaceReserve = std::uint64_t{64} << 20;
constexpr std::uint64_t kReserveShareDivisor = 20;
// Budget one writer takes from the shared count at a time.
constexpr std::uint64_t kBudgetSlice = std::uint64_t{1} << 20;
// Open folders one writer keeps; deeper ones are opened on the way and closed
// again, so that eight workers stay far from the descriptor limit.
constexpr std::size_t kKeptFolders = 32;
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

std::string system_text(int error) { return std::system_category().message(error); }

Error cannot_be(std::string_view name, const char* what, int error) {
  return Error{"\"" + std::string(name) + "\" " + what + ": " + system_text(error)};
}

// The process's umask, read from the kernel's status file: umask() would set
// it, for a moment, for every thread. Without that file the usual one is assumed.
mode_t process_umask() {
  static const mode_t mask = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return static_cast<mode_t>(022);
  }();
  return mask;
}

// Only a umask that takes the owner's own bits needs a correction after creation.
void correct_mode(int fd, mode_t mode) {
  if ((process_umask() & 0700) != 0) ::fchmod(fd, mode);
}

enum class Resolution { inside, outside, unknown };

// Where `path` leads from the extraction folder, links followed: the kernel
// refuses to leave the folder on the way (RESOLVE_BENEATH). A target that does
// not exist, or a kernel without openat2, gives no answer.
Resolution resolve_beneath(int root, const std::string& path) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0) {
      ::close(static_cast<int>(fd));
      return Resolution::inside;
    }
    if (errno == EXDEV) return Resolution::outside;
    if (errno != EAGAIN && errno != EINTR) return Resolution::unknown;  // a rename elsewhere asks for a retry
  }
  return Resolution::outside;
}

}  // namespace

Result<WriteBudget> WriteBudget::for_folder(int folder_fd) {
  struct statvfs info {};
  if (::fstatvfs(folder_fd, &info) != 0) return Error{system_text(errno)};
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  const std::uint64_t size = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
  const std::uint64_t reserve = std::min(kMaxFreeSpaceReserve, size / kReserveShareDivisor);
  return WriteBudget(free_bytes > reserve ? free_bytes - reserve : 0);
}

bool WriteBudget::take(std::uint64_t bytes) {
  std::uint64_t used = used_.load();
  do {
    if (bytes > limit_ || used > limit_ - bytes) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

Result<ExtractionTree> ExtractionTree::open(const std::filesystem::path& folder) {
  UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return Error{system_text(errno)};
  return ExtractionTree(std::move(root));
}

std::vector<std::string> ExtractionTree::files_named(const std::function<bool(std::string_view)>& wanted) const {
  std::vector<std::string> found;
  std::vector<std::string> folders = {""};  // relative, each ending in "/" but the root
  while (!folders.empty()) {
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    const int fd = folder.empty()
                       ? ::dup(root_.get())
                       : ::openat(root_.get(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!listing) {
      if (fd >= 0) ::close(fd);
      continue;
    }
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat info {};
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) folders.push_back(folder + std::string(name) + "/");
      if (type == DT_REG && wanted(name)) found.push_back(folder + std::string(name));
    }
    ::closedir(listing);
  }
  std::sort(found.begin(), found.end());
  return found;
}

Status OutputFile::write(std::span<const std::uint8_t> data) {
  if (!writer_->charge(data.size())) return writer_->budget_exceeded(name_);
  while (!data.empty()) {
    const ssize_t done = ::pwrite(fd_.get(), data.data(), data.size(), static_cast<off_t>(written_));
    if (done < 0 && errno == EINTR) continue;
    // The words failed writes always had, now followed by the system's reason.
    if (done < 0) return Error{"\"" + std::string(name_) + "\" cannot be written: Write failed: " + system_text(errno)};
    written_ += static_cast<std::uint64_t>(done);
    data = data.subspan(static_cast<std::size_t>(done));
  }
  return ok_status();
}

Result<OutputFile> OutputFile::share_from(std::uint64_t offset, TreeWriter& writer) const {
  UniqueFd copy(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy) return cannot_be(name_, "cannot be written", errno);
  OutputFile shared(std::move(copy), name_, writer);
  shared.written_ = offset;
  return shared;
}

Status OutputFile::finish() {
  // Some file systems report a failed write only here; EINTR leaves the descriptor closed.
  if (::close(fd_.release()) != 0 && errno != EINTR) return cannot_be(name_, "cannot be completed", errno);
  return ok_status();
}

Status TreeWriter::make_folder(std::string_view name) {
  Result<int> folder = walk(name, true, nullptr);
  if (!folder) return folder.failure();
  return ok_status();
}

Result<OutputFile> TreeWriter::create_file(std::string_view name) {
  std::string_view leaf;
  Result<int> folder = walk(name, false, &leaf);
  if (!folder) return folder.failure();
  UniqueFd fd(::openat(folder.value(), std::string(leaf).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       kFileMode));
  if (!fd) return cannot_be(name, "cannot be created", errno);
  correct_mode(fd.get(), kFileMode);
  return OutputFile(std::move(fd), name, *this);
}

Status TreeWriter::make_link(std::string_view name, std::string_view target) {
  std::string_view leaf;
  Result<int> folder = walk(name, false, &leaf);
  if (!folder) return folder.failure();
  std::string from_root;
  for (std::string_view component : NameComponents(name)) {
    if (component.data() == leaf.data()) break;
    from_root.append(component).push_back('/');
  }
  if (resolve_beneath(root_, from_root + std::string(target)) == Resolution::outside) return link_leads_outside(name);
  if (::symlinkat(std::string(target).c_str(), folder.value(), std::string(leaf).c_str()) != 0)
    return cannot_be(name, "cannot be created", errno);
  return ok_status();
}

Result<int> TreeWriter::walk(std::string_view name, bool including_last, std::string_view* leaf) {
  int folder = root_;
  std::size_t depth = 0;
  const NameComponents components(name);
  for (auto it = components.begin(); it != components.end();) {
    const std::string_view component = *it++;
    if (!including_last && it == components.end()) {
      *leaf = component;
      break;
    }
    Result<int> entered = enter(folder, depth++, component, name);
    if (!entered) return entered;
    folder = entered.value();
  }
  return folder;
}

Result<int> TreeWriter::enter(int parent, std::size_t depth, std::string_view component, std::string_view name) {
  if (depth < open_folders_.size()) {
    if (open_folders_[depth].name == component) return open_folders_[depth].fd.get();
    open_folders_.resize(depth);  // the rest lies on another path
  }
  const std::string component_text(component);
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd fd(::openat(parent, component_text.c_str(), kFlags));
  if (!fd && errno == ENOENT) {
    const bool made = ::mkdirat(parent, component_text.c_str(), kFolderMode) == 0;
    if (!made && errno != EEXIST) return cannot_be(name, "cannot be created", errno);
    fd.reset(::openat(parent, component_text.c_str(), kFlags));
    if (fd && made) correct_mode(fd.get(), kFolderMode);
  }
  if (!fd) return cannot_be(name, "cannot be created", errno);
  if (depth < kKeptFolders) {
    open_folders_.push_back({component_text, std::move(fd)});
    return open_folders_.back().fd.get();
  }
  deep_folder_ = std::move(fd);
  return deep_folder_.get();
}

bool TreeWriter::charge(std::uint64_t bytes) {
  if (bytes > budget_left_) {
    const std::uint64_t missing = bytes - budget_left_;
    const std::uint64_t slice = std::max(missing, kBudgetSlice);
    if (budget_.take(slice))
      budget_left_ += slice;
    else if (budget_.take(missing))
      budget_left_ += missing;
    else
      return false;
  }
  budget_left_ -= bytes;
  return true;
}

Error TreeWriter::budget_exceeded(std::string_view name) const {
  return Error{"\"" + std::string(name) + "\": not enough free disk space (" + std::to_string(budget_.limit()) +
               " bytes were available)"};
}

}  // namespace torvane

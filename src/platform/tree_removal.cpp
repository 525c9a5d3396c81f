#include "platform/tree_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace torvane {
namespace {

// A folder being emptied: it is removed once its own listing and every
// subfolder it holds are done.
struct Folder {
  std::string path;
  Folder* parent;
  std::size_t pending = 1;  // its listing, then one per subfolder; under the mutex
};

class Removal {
 public:
  explicit Removal(const std::vector<std::filesystem::path>& roots) {
    for (const std::filesystem::path& root : roots) {
      struct stat info {};
      if (::lstat(root.c_str(), &info) != 0) continue;
      if (!S_ISDIR(info.st_mode)) {
        ::unlink(root.c_str());
        continue;
      }
      to_list_.push_back(&folders_.emplace_back(Folder{root.string(), nullptr}));
    }
  }

  void work() {
    for (;;) {
      Folder* folder = nullptr;
      {
        std::unique_lock lock(mutex_);
        more_.wait(lock, [this] { return !to_list_.empty() || listing_ == 0; });
        if (to_list_.empty()) return;
        folder = to_list_.front();
        to_list_.pop_front();
        ++listing_;
      }
      std::vector<std::string> subfolders = empty(*folder);
      std::lock_guard lock(mutex_);
      for (std::string& path : subfolders) {
        Folder& sub = folders_.emplace_back(Folder{std::move(path), folder});
        ++folder->pending;
        to_list_.push_back(&sub);
      }
      --listing_;
      done(folder);
      more_.notify_all();
    }
  }

 private:
  // Unlinks what is not a folder, and answers the folders.
  static std::vector<std::string> empty(const Folder& folder) {
    std::vector<std::string> subfolders;
    const int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!listing) {
      if (fd >= 0) ::close(fd);
      return subfolders;
    }
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool is_folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info {};
        is_folder =
            ::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
      }
      if (is_folder)
        subfolders.push_back(folder.path + "/" + std::string(name));
      else
        ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
    return subfolders;
  }

  // Under the mutex: one part of `folder` is done; an emptied folder goes, and counts for its parent.
  void done(Folder* folder) {
    while (folder && --folder->pending == 0) {
      ::rmdir(folder->path.c_str());
      folder = folder->parent;
    }
  }

  std::mutex mutex_;
  std::condition_variable more_;
  std::deque<Folder> folders_;  // addresses stay put as it grows
  std::deque<Folder*> to_list_;
  std::size_t listing_ = 0;
};

}  // namespace

void remove_trees(const std::vector<std::filesystem::path>& roots, unsigned workers) {
  Removal removal(roots);
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < workers; ++i) {
    try {
      helpers.emplace_back([&removal] { removal.work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads only make it slower
    }
  }
  removal.work();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace torvane

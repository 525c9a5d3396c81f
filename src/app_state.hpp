#pragma once
// The file service's managed state: the extraction folders made since
// start-up, deleted together when the window is asked to close, and the roots
// the page may read.
#include <filesystem>
#include <mutex>
#include <vector>

#include "file_roots.hpp"

namespace torvane {

// Owns one folder on disk; releasing the handle deletes the folder with its
// contents. A deletion that fails leaves what it could not remove, silently.
class TempDir {
 public:
  explicit TempDir(std::filesystem::path path);
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  void release() noexcept;
  std::filesystem::path path_;
};

class AppState {
 public:
  void add_temp_dir(TempDir dir);
  // Releases every handle in list order.
  void clear_temp_dirs();
  std::vector<std::filesystem::path> temp_dir_paths() const;

  FileRoots& roots() { return roots_; }

 private:
  mutable std::mutex mutex_;
  std::vector<TempDir> temp_dirs_;
  FileRoots roots_;
};

}  // namespace torvane

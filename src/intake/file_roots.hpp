#pragma once
// What the page may read of the disk: everything below the folders opened in
// this run (a chosen or dropped folder, an archive's extraction folder), but no
// file or folder below them whose name starts with "." (keys, settings, version
// control), and each picture chosen in the file dialog, that one file. Paths
// are compared after resolving links, so a link inside an opened folder is
// followed only to a target that is itself inside some granted root. The page adds nothing here:
// grants come from the intake and the dialog, and the intake opens only paths
// the user offered (a drop, a dialog choice, the command line).
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace torvane {

// A local file opened for reading: owns its descriptor.
class OpenedFile {
 public:
  OpenedFile(int fd, std::int64_t size) : fd_(fd), size_(size) {}
  OpenedFile(OpenedFile&& other) noexcept;
  OpenedFile& operator=(OpenedFile&& other) noexcept;
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile();

  std::int64_t size() const { return size_; }
  int descriptor() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release();

 private:
  int fd_;
  std::int64_t size_;
};

// The file, or why not: refused when the path lies outside every granted root,
// or in a hidden folder below one, whether or not it exists, or is no file the
// page may have (the message says why, for the log only); otherwise what the
// page is told: not_found, damaged (no picture after all) or failed.
using LocalFileAccess = Result<OpenedFile>;

class FileRoots {
 public:
  // From any thread.
  void offer(const std::string& path);
  bool offered(const std::string& path) const;
  // A path that does not resolve grants nothing.
  void grant_folder(const std::filesystem::path& folder);
  void grant_file(const std::filesystem::path& file);
  // Whether `file` is one granted by grant_file (a picture chosen in this run).
  bool granted_file(const std::filesystem::path& file) const;

  // Opens `path` for the page: refused outside the roots; inside them, a missing
  // or unreadable path or one that is not a regular file is an error of its own.
  LocalFileAccess open(const std::string& path) const;
  // Whether `path`, links resolved, lies inside a granted root; a path that does not resolve does not.
  bool holds(const std::filesystem::path& path) const;

 private:
  // Why `resolved` is refused; nothing when it is permitted.
  std::optional<std::string> refusal(const std::filesystem::path& resolved) const;

  mutable std::mutex mutex_;
  std::set<std::string> offered_;
  std::vector<std::filesystem::path> folders_;
  std::set<std::filesystem::path> files_;
};

}  // namespace torvane

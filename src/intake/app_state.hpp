#pragma once
// The file service's managed state: the extraction folders made since
// start-up, deleted together when the window is asked to close, the
// extractions under way, which a cancel or the close stops, and the roots the
// page may read.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <vector>

#include "intake/file_roots.hpp"
#include "platform/result.hpp"
#include "platform/unique_fd.hpp"

namespace torvane {

// Owns one folder on disk; releasing the handle deletes the folder with its
// contents, a few workers over the tree. A deletion that fails leaves what it
// could not remove, silently.
//
// An extraction folder holds a lock file that marks it as ours and alive: it
// is held with flock(2) for as long as the handle lives. A run that dies
// (kill -9, a crash) leaves a lock nobody holds, and the next start-up
// deletes the folder (remove_stale_temp_dirs). The lock file is deleted last,
// so that a deletion cut short leaves the folder still marked.
class TempDir {
 public:
  // A new folder directly in `parent`, readable by the user alone, named
  // ".tmp" and six random letters and digits (drawn again when taken), with its lock held.
  static Result<TempDir> create_in(const std::filesystem::path& parent);

  explicit TempDir(std::filesystem::path path, UniqueFd lock = {});
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  // Renames the folder at once to a name of its own that the next start-up
  // also deletes (".tmpXXXXXX-gone"), so that nothing is seen under its name
  // while it waits for its deletion, or after a run that ends first.
  void set_aside();

 private:
  void release() noexcept;
  std::filesystem::path path_;
  UniqueFd lock_;
};

// The lock file's name inside each extraction folder; it is no part of the content.
inline constexpr const char* kTempDirLockName = ".torvane-lock";

// Deletes the extraction folders in `parent` that a dead run left: named as
// ours (set aside or not), owned by this user, holding our lock file, and
// that lock free.
// Nothing else is touched, not even a folder of the same name without the lock.
void remove_stale_temp_dirs(const std::filesystem::path& parent);

class AppState {
 public:
  // One extraction under way; a cancel or the close requests its stop while it lives.
  class Extraction {
   public:
    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;
    ~Extraction();
    std::stop_token stop_token() const { return stop_; }

   private:
    friend class AppState;
    Extraction(AppState& state, std::uint64_t id, std::stop_token stop) : state_(state), id_(id), stop_(stop) {}
    AppState& state_;
    std::uint64_t id_;
    std::stop_token stop_;
  };

  // Stopped from the start once the close has come.
  Extraction begin_extraction();
  void cancel_extractions();
  // The window's close request: stops every extraction, now and later, and
  // sets every folder aside, to be deleted by clear_temp_dirs() once the
  // window has gone.
  void close();

  void add_temp_dir(TempDir dir);
  // A folder no longer wanted: deleted now, or set aside with the others once the close has come.
  void discard(TempDir dir);
  // Releases every handle in list order.
  void clear_temp_dirs();
  ~AppState();
  std::vector<std::filesystem::path> temp_dir_paths() const;

  FileRoots& roots() { return roots_; }

 private:
  struct Running {
    std::uint64_t id;
    std::stop_source source;
  };

  mutable std::mutex mutex_;
  std::vector<TempDir> temp_dirs_;
  std::vector<Running> running_;
  std::uint64_t next_id_ = 0;
  bool closed_ = false;
  FileRoots roots_;
};

}  // namespace torvane

#pragma once
// The files this run of the program saved (snapshots, recordings, exports):
// the only ones the page may ask the desktop to show in the file manager.
#include <mutex>
#include <set>
#include <string>

namespace torvane {

class SavedFiles {
 public:
  // From any thread.
  void add(const std::string& path) {
    std::lock_guard lock(mutex_);
    paths_.insert(path);
  }
  bool contains(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return paths_.contains(path);
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> paths_;
};

}  // namespace torvane

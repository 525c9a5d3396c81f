#pragma once
// What the file service remembers between runs of the paths the user chose:
// the last ten paths opened (newest first) and the background picture. The
// page reads them and may forget them, never add: a path enters only when
// the intake opened it or the user chose it as the picture in a dialog, so a
// later run may offer them to the page again (see FileRoots). Kept as one
// small JSON file, replaced whole on every change so that a crash never
// leaves half of it. A file that cannot be taken (a folder, a FIFO, not JSON,
// not the shape written here) is renamed aside with a line on the log, and
// nothing is remembered: start-up never waits on it nor fails for it.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace torvane {

class RememberedPaths {
 public:
  static constexpr std::size_t kMostRecent = 10;

  // Reads `file` (its folder is made on the first write), or sets it aside;
  // with an empty path, remembers in memory only.
  explicit RememberedPaths(std::filesystem::path file);

  // From any thread.
  std::vector<std::string> recent() const;
  std::optional<std::string> background() const;
  void add_recent(const std::string& path);
  void forget_recent(const std::string& path);
  // An empty path forgets the picture.
  void set_background(const std::string& path);

  // [{path, exists}] newest first: what the page lists.
  nlohmann::json recent_listing() const;

 private:
  void save() const;  // with the lock held

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::vector<std::string> recent_;
  std::string background_;
};

}  // namespace torvane

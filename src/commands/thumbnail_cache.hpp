#pragma once
// The library's thumbnails between runs, in a folder of the user's cache: one file per scene,
// named after a hash of its identity, which its model files' paths, sizes and modification
// times make, so that a model changed since is drawn anew. Reading a thumbnail marks it used;
// once the folder holds more than the limit, the least recently used go. Every call may come
// from any thread and touches the disk: the callers' workers run them.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace torvane {

struct Thumbnail {
  std::string format;   // what the scene is, as its tile names it ("Spine 4.2.22")
  std::string picture;  // a PNG as a data: URL
  bool operator==(const Thumbnail&) const = default;
};

class ThumbnailCache {
 public:
  static constexpr std::uint64_t kDefaultLimit = std::uint64_t{1} << 30;

  // `folder` is made at the first write.
  explicit ThumbnailCache(std::filesystem::path folder, std::uint64_t limit = kDefaultLimit);

  // The identity of the scene made of `files` (absolute paths): each path with its size and
  // modification time, or marked absent.
  static std::string identity(const std::vector<std::string>& files);

  bool contains(const std::string& identity) const;
  // The thumbnail kept for `identity`, now the most recently used; nothing when none is, or
  // when its file holds anything else (another identity of the same hash, a damaged file).
  std::optional<Thumbnail> read(const std::string& identity);
  // Keeps `thumbnail` for `identity` in place of any before it, then trims the folder.
  Status write(const std::string& identity, const Thumbnail& thumbnail);

 private:
  std::filesystem::path file_of(const std::string& identity) const;
  // The bytes the folder holds, counted at the first call; under mutex_.
  std::uint64_t& total();
  // Removes the least recently used files until the folder holds well under the limit; under mutex_.
  void trim();

  const std::filesystem::path folder_;
  const std::uint64_t limit_;
  std::mutex mutex_;
  std::optional<std::uint64_t> total_;
  std::atomic<std::uint64_t> writes_{0};
};

}  // namespace torvane

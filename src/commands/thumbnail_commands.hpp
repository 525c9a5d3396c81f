#pragma once
// The commands of the library's thumbnail cache (thumbnail_cache.hpp). A scene is named by the
// absolute paths of its model files; every path lies inside the folders opened (one that does
// not exist, its folder), or the call is refused before any of it runs. On the worker pool:
//   thumbnails_cached {scenes: [[path]]} -> [bool], whether each scene's thumbnail is kept;
//   read_thumbnails {scenes: [[path]]}   -> [{format, picture} or null], each marked used;
//   save_thumbnail {files: [path], format, picture} -> null, keeps one (picture: a PNG as a
//                                           data: URL), the cache trimmed to its limit after.
#include <functional>

#include "commands/commands.hpp"
#include "commands/thumbnail_cache.hpp"
#include "intake/file_roots.hpp"
#include "platform/worker_pool.hpp"

namespace torvane {

struct ThumbnailServices {
  const FileRoots& roots;
  ThumbnailCache& cache;
  WorkerPool& workers;
  // Runs a closure on the main loop, where replies must be made.
  std::function<void(std::function<void()>)> to_main;
};

void register_thumbnail_commands(CommandDispatcher& dispatcher, ThumbnailServices services);

}  // namespace torvane

// Stand-in for the path intake until it lands in torvane_core, whose real
// definition takes precedence at link time. Delete this folder once it exists.
#include "intake.hpp"

namespace torvane {

Result<DirFiles> handle_dropped_path(const std::string& path, EventSink& events, AppState&) {
  events.emit("progress", true);
  return get_subdir_files(path, events);
}

}  // namespace torvane

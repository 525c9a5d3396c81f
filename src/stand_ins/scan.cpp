// Stand-in for scene discovery until it lands in torvane_core, whose real
// definitions take precedence at link time. Delete this folder once they exist.
#include "scan.hpp"

namespace torvane {

Result<DirFiles> get_subdir_files(const std::string&, EventSink& events) {
  events.emit("progress", false);
  return Error{"scene discovery is not part of this build yet"};
}

nlohmann::json to_json(const DirFiles& dir_files) {
  nlohmann::json map = nlohmann::json::object();
  for (const auto& [key, entries] : dir_files) map[key] = entries;
  return map;
}

}  // namespace torvane

#pragma once
// Scene discovery: turns a folder tree into the scene map the viewer browses.
// Works on names alone; no model file is opened here.
#include <string>

#include <nlohmann/json.hpp>

#include "commands/event_sink.hpp"
#include "intake/scene_map.hpp"
#include "platform/result.hpp"

namespace torvane {

// The scan of one root. Emits "progress" false exactly once, just before it
// returns, whatever the outcome. A root that is no folder gives an empty map.
Result<DirFiles> get_subdir_files(const std::string& folder_path, EventSink& events);

// The scenes directly in one folder, not below it: a map of that folder's key
// alone, or an empty map. Emits nothing.
Result<DirFiles> get_folder_scenes(const std::string& folder_path);

nlohmann::json to_json(const DirFiles& dir_files);

}  // namespace torvane

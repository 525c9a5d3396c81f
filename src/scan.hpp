#pragma once
// Scene discovery: turns a folder tree into the scene map the viewer browses.
// Works on names alone; no model file is opened here.
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "event_sink.hpp"
#include "result.hpp"

namespace torvane {

// One scene: Live2D [stem, model ext]; Spine [stem, skeleton ext, atlas ext, layer suffixes...].
using SceneEntry = std::vector<std::string>;
// Directory key ("/"-separated, one trailing "/") to its scenes, ordered by stem.
using DirFiles = std::unordered_map<std::string, std::vector<SceneEntry>>;

// The scan of one root. Emits "progress" false exactly once, just before it
// returns, whatever the outcome. A root that is no folder gives an empty map.
Result<DirFiles> get_subdir_files(const std::string& folder_path, EventSink& events);

nlohmann::json to_json(const DirFiles& dir_files);

}  // namespace torvane

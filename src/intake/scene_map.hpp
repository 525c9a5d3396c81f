#pragma once
// The scene map the scan produces and the viewer browses.
#include <string>
#include <unordered_map>
#include <vector>

namespace torvane {

// One scene: Live2D [stem, model ext]; Spine [stem, skeleton ext, atlas ext, layer suffixes...].
using SceneEntry = std::vector<std::string>;
// Directory key ("/"-separated, one trailing "/") to its scenes, ordered by stem.
using DirFiles = std::unordered_map<std::string, std::vector<SceneEntry>>;

}  // namespace torvane

#pragma once
// Grouping one folder's files into scenes, by their names alone.
#include <string>
#include <vector>

#include "intake/folder_listing.hpp"
#include "intake/scene_map.hpp"

namespace torvane {

// The scenes of the files directly in one folder, given its listing (in
// listing order) and the folder's path below its directory key ("" for the
// folder that names the key, "inner/" one level below it). Sorted by stem.
std::vector<SceneEntry> find_dir_scenes(const std::vector<FolderEntry>& listing, const std::string& stem_prefix);

// Stable, in byte order of element 0.
void sort_by_stem(std::vector<SceneEntry>& scenes);

// The names of a scene's files below its directory key, as the viewer reads
// them: a Spine skeleton, its atlas, and each background layer with its own
// atlas; a Live2D moc and the descriptions looked for beside it.
std::vector<std::string> scene_file_names(const SceneEntry& scene);

}  // namespace torvane

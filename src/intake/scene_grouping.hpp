#pragma once
// Grouping one folder's files into scenes by their names alone, and what the
// names leave for the scan to settle by content.
#include <string>
#include <string_view>
#include <vector>

#include "intake/folder_listing.hpp"
#include "intake/scene_map.hpp"

namespace torvane {

struct FolderGrouping {
  // Sorted by stem.
  std::vector<SceneEntry> scenes;
  // Every atlas of the folder but a background layer's, names as on disk, in
  // byte order of their lower-case forms (of names alike but for case, the one listed last).
  std::vector<std::string> atlases;
  // Files that may be Spine skeletons which no atlas is named after, one list
  // per skeleton (hero.skel and hero.json are one), lists in byte order of
  // their stems; within a list the ".skel" names first, the form preferred.
  std::vector<std::vector<std::string>> skeletons;
  // Whether a file here may be a Live2D moc's description: for Cubism 3+ a
  // ".model3.json", for Cubism 2 any ".json".
  bool has_model3_json = false;
  bool has_json = false;
};

// The grouping of the files directly in one folder, given its listing (in
// listing order) and the folder's path below its directory key ("" for the
// folder that names the key, "inner/" one level below it).
FolderGrouping group_folder(const std::vector<FolderEntry>& listing, const std::string& stem_prefix);

// Stable, in byte order of element 0.
void sort_by_stem(std::vector<SceneEntry>& scenes);

// A skeleton's name split as scene entries split it: the stem, and the
// extension from the first ".skel" in any case, else from the first ".json".
struct SkeletonName {
  std::string stem;
  std::string extension;
};
SkeletonName split_skeleton_name(std::string_view name);

// Whether an entry's atlas element is a path from the skeleton's folder
// ("./symbols.atlas", "../symbols.atlas") rather than an extension after its stem.
bool names_atlas_path(const std::string& atlas_element);

// The names of a scene's files below its directory key, as the viewer reads
// them: a Spine skeleton, its atlas, and each background layer with its own
// atlas; a Live2D moc and the descriptions looked for beside it.
std::vector<std::string> scene_file_names(const SceneEntry& scene);

// Whether opening the file `name` (below the directory key) shows this scene:
// it is one of the scene's files, or the skeleton's other form (hero.json for
// hero.skel), which names alike make one scene with it.
bool opens_scene(const SceneEntry& scene, const std::string& name);

}  // namespace torvane

#pragma once
// Scene discovery: turns a folder tree into the scene map the viewer browses.
// Files are grouped by their names (intake/scene_grouping.hpp); the skeletons
// that no atlas is named after are paired by content, from their headers and,
// where it decides, their names (intake/content_pairing.hpp).
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/event_sink.hpp"
#include "intake/scene_map.hpp"
#include "platform/result.hpp"

namespace torvane {

// A model file that the scan found but cannot show as it is.
struct PassedOver {
  std::string path;    // below the scan's root
  std::string reason;  // "no atlas in its folder or above"
};

struct SceneScan {
  DirFiles scenes;
  // Spine skeletons without a usable atlas, which the map leaves out.
  std::vector<PassedOver> skeletons;
  // Live2D mocs with no file in their folder or above that could describe
  // them; listed all the same, as they always were. Both in byte order of path.
  std::vector<PassedOver> mocs;
};

// The scan of one root's whole tree. A root that is no folder gives an empty scan.
Result<SceneScan> scan_tree(const std::string& folder_path);

// The scenes directly in one folder, not below it: a map of that folder's key alone, or an empty map.
Result<SceneScan> scan_folder(const std::string& folder_path);

// Tells what a scan of `root` passed over: one line each for skeletons and
// mocs on the log, and the event "passed_over" ({ root, skeletons, mocs }, each
// a list of { path, reason }). Nothing when it passed over nothing.
void report_passed_over(const std::string& root, const SceneScan& scan, EventSink& events);

// The map of scan_tree, after its report. Emits "progress" false exactly
// once, just before it returns, whatever the outcome.
Result<DirFiles> get_subdir_files(const std::string& folder_path, EventSink& events);

nlohmann::json to_json(const DirFiles& dir_files);

}  // namespace torvane

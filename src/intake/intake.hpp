#pragma once
// Opening a dropped or chosen path: a folder is scanned; one model file opens
// the scenes of its own folder (not below it), among them the file's; any
// other file that is a ZIP, 7z, tar or RAR archive by its bytes, whatever its
// name, is extracted into a fresh temporary folder first. The folder, or the
// extraction folder, becomes a root the page may read.
#include <string>

#include "commands/event_sink.hpp"
#include "intake/app_state.hpp"
#include "intake/scan.hpp"
#include "platform/result.hpp"

namespace torvane {

// Brackets its work with exactly one "progress" true and one false. An
// extraction is stopped by AppState's cancel or close, ending in
// Error::cancelled() with its folder deleted.
Result<DirFiles> handle_dropped_path(const std::string& path, EventSink& events, AppState& state);

}  // namespace torvane

#include "intake/intake.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "archive/extract.hpp"
#include "intake/scene_grouping.hpp"
#include "platform/log.hpp"
#include "platform/unicode.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;

void emit_progress(EventSink& events, bool busy) { events.emit("progress", busy); }

Result<DirFiles> fail(EventSink& events, const std::string& path, std::string message) {
  log_line("handle_dropped_path " + path + ": " + message);  // one write: two workers may fail at once
  emit_progress(events, false);
  return Error{std::move(message)};
}

// A name that a file of a scene may have: a skeleton, an atlas, a moc or a description.
bool looks_like_model_file(const fs::path& path) {
  const std::optional<std::string> name = to_lower_utf8(path.filename().string());
  if (!name) return false;
  return name->find(".skel") != std::string::npos || name->find(".atlas") != std::string::npos ||
         name->find(".moc") != std::string::npos || name->ends_with(".json");
}

// The scenes beside a model file, when one of them is the file's. Only that
// folder is listed: a model in the home folder must not walk all of it.
Result<DirFiles> open_model_file(const fs::path& file, EventSink& events, AppState& state) {
  const fs::path folder = file.parent_path();
  Result<DirFiles> scenes = get_folder_scenes(folder.string());
  if (!scenes) return fail(events, file.string(), scenes.error());
  const std::string name = file.filename().string();
  const auto holds_file = [&name](const SceneEntry& scene) {
    const std::vector<std::string> names = scene_file_names(scene);
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  const auto& found = scenes.value();
  if (found.empty() || std::none_of(found.begin()->second.begin(), found.begin()->second.end(), holds_file))
    return fail(events, file.string(), "No model in this file");
  state.roots().grant_folder(folder);
  emit_progress(events, false);
  return scenes;
}

// The single top-level folder when the archive holds exactly that (a real
// folder, not a link), otherwise the extraction folder itself. The folder's
// lock file is not the archive's.
fs::path choose_scan_root(const fs::path& extraction_folder) {
  std::error_code error;
  fs::directory_iterator entries(extraction_folder, error);
  if (error) return extraction_folder;
  std::optional<fs::directory_entry> only;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return extraction_folder;
    if (entries->path().filename() == kTempDirLockName) continue;
    if (only) return extraction_folder;
    only = *entries;
  }
  if (!only || only->symlink_status(error).type() != fs::file_type::directory) return extraction_folder;
  return only->path();
}

}  // namespace

Result<DirFiles> handle_dropped_path(const std::string& path, EventSink& events, AppState& state) {
  emit_progress(events, true);

  std::error_code error;
  const fs::file_status target = fs::status(path, error);
  if (fs::is_directory(target)) {
    Result<DirFiles> scenes = get_subdir_files(path, events);
    if (scenes) state.roots().grant_folder(path);
    return scenes;
  }
  // Only regular files are opened: a FIFO or a device under an archive's name would block the reader.
  if (!fs::is_regular_file(target)) return fail(events, path, "Invalid path");
  if (looks_like_model_file(path)) return open_model_file(fs::absolute(path, error), events, state);
  // An archive is told by its bytes, whatever its name.
  Result<std::optional<ArchiveFile>> archive = open_archive_file(path);
  if (!archive) return fail(events, path, "Failed to open archive: " + archive.error());
  if (!archive.value())
    return fail(events, path,
                named_like_an_archive(path) ? "Failed to open archive: it is no ZIP, 7z, tar or RAR archive"
                                            : "Unsupported file type");

  const AppState::Extraction extraction = state.begin_extraction();
  const fs::path temp = fs::temp_directory_path(error);
  if (error) return fail(events, path, "Failed to create temp dir: " + error.message());
  Result<TempDir> folder = TempDir::create_in(temp);
  if (!folder) return fail(events, path, "Failed to create temp dir: " + folder.error());
  // The page shows a bar with a Cancel button while this lasts.
  const std::string shown = to_valid_utf8(path);
  const auto report = [&events, &shown](const ExtractionProgress& progress) {
    events.emit("extraction", {{"path", shown},
                               {"bytesWritten", progress.bytes_written},
                               {"bytesTotal", progress.bytes_total},
                               {"entriesWritten", progress.entries_written},
                               {"entriesTotal", progress.entries_total}});
  };
  if (Status extracted =
          extract_archive(*archive.value(), folder.value().path(), shown, extraction.stop_token(), report);
      !extracted) {
    state.discard(std::move(folder).value());  // whatever was extracted goes before the reply
    return fail(events, path, extracted.error());
  }

  const std::string root = to_valid_utf8(choose_scan_root(folder.value().path()).string());
  Result<DirFiles> scenes = get_subdir_files(root, events);
  if (extraction.stop_token().stop_requested()) {
    // Cancelled while the scan ran, which has sent progress false already.
    state.discard(std::move(folder).value());
    log_line("handle_dropped_path " + path + ": " + kCancelledMessage);
    return Error{kCancelledMessage};
  }
  if (scenes) state.roots().grant_folder(folder.value().path());
  state.add_temp_dir(std::move(folder).value());
  return scenes;
}

}  // namespace torvane

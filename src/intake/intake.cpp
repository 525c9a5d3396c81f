#include "intake/intake.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include "archive/extract.hpp"
#include "intake/live2d_description.hpp"
#include "intake/model_files.hpp"
#include "intake/scene_grouping.hpp"
#include "intake/spine_files.hpp"
#include "platform/log.hpp"
#include "platform/unicode.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;

void emit_progress(EventSink& events, bool busy) { events.emit("progress", busy); }

Result<DirFiles> fail(EventSink& events, const std::string& path, Error error) {
  log_line("handle_dropped_path " + path + ": " + error.message);  // one write: two workers may fail at once
  emit_progress(events, false);
  return error;
}

// The text of a file small enough to be a Live2D description.
std::optional<std::string> read_description(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error || size > kMaxDescriptionBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return std::nullopt;
  return text;
}

// Why the file `name`, which looks like a model file, is of no scene of its
// folder's scan.
std::string why_no_scene(const fs::path& folder, const std::string& name, const SceneScan& scan) {
  for (const PassedOver& skeleton : scan.skeletons) {
    if (skeleton.path == name) return "A Spine skeleton without a usable atlas: " + skeleton.reason;
  }
  const std::string lower = to_lower_utf8(name).value_or(name);
  if (lower.find(".atlas") != std::string::npos) return "No skeleton in its folder goes with this atlas";
  auto header = read_skeleton_header((folder / name).string());
  if (!header) return "Could not read it: " + header.error();
  if (header.value() && lower.find("_bg") != std::string::npos)
    return "A background layer (_bg) of no skeleton in its folder";
  // A description is found from its moc, not the other way round.
  if (auto text = read_description(folder / name); text && !header.value()) {
    if (auto moc = described_moc(*text)) return "The Live2D description of " + *moc + ": open the moc or its folder";
  }
  return "Not a Spine skeleton, and no Live2D moc in its folder is named after it";
}

// The scenes beside a model file, when one of them is the file's. Only that
// folder is listed: a model in the home folder must not walk all of it.
Result<DirFiles> open_model_file(const fs::path& file, EventSink& events, AppState& state) {
  const fs::path folder = file.parent_path();
  Result<SceneScan> scan = scan_folder(folder.string());
  if (!scan) return fail(events, file.string(), scan.failure());
  const std::string name = file.filename().string();
  const DirFiles& found = scan.value().scenes;
  const auto opened = [&name](const SceneEntry& scene) { return opens_scene(scene, name); };
  if (found.empty() || std::none_of(found.begin()->second.begin(), found.begin()->second.end(), opened))
    return fail(events, file.string(), {why_no_scene(folder, name, scan.value()), ErrorKind::not_found});
  report_passed_over(folder.string(), scan.value(), events);
  state.roots().grant_folder(folder);
  emit_progress(events, false);
  return std::move(scan.value().scenes);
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
  if (!fs::is_regular_file(target))
    return fail(events, path, {"Invalid path", fs::exists(target) ? ErrorKind::unsupported : ErrorKind::not_found});
  if (opens_a_scene(fs::path(path).filename().string()))
    return open_model_file(fs::absolute(path, error), events, state);
  // An archive is told by its bytes, whatever its name.
  Result<std::optional<ArchiveFile>> archive = open_archive_file(path);
  if (!archive) return fail(events, path, archive.failure().prefixed("Failed to open archive: "));
  if (!archive.value())
    return fail(events, path,
                named_like_an_archive(path)
                    ? Error{"Failed to open archive: it is no ZIP, 7z, tar or RAR archive", ErrorKind::unsupported}
                    : Error{"Unsupported file type", ErrorKind::unsupported});

  const AppState::Extraction extraction = state.begin_extraction();
  const fs::path temp = fs::temp_directory_path(error);
  if (error) return fail(events, path, Error{"Failed to create temp dir: " + error.message()});
  Result<TempDir> folder = TempDir::create_in(temp);
  if (!folder) return fail(events, path, folder.failure().prefixed("Failed to create temp dir: "));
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
    return fail(events, path, extracted.failure());
  }

  const std::string root = to_valid_utf8(choose_scan_root(folder.value().path()).string());
  Result<DirFiles> scenes = get_subdir_files(root, events);
  if (extraction.stop_token().stop_requested()) {
    // Cancelled while the scan ran, which has sent progress false already.
    state.discard(std::move(folder).value());
    log_line("handle_dropped_path " + path + ": " + Error::cancelled().message);
    return Error::cancelled();
  }
  if (scenes) state.roots().grant_folder(folder.value().path());
  state.add_temp_dir(std::move(folder).value());
  return scenes;
}

}  // namespace torvane

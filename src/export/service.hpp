#pragma once
// The export service: the page starts an export with a command, sends its
// frames as raw RGBA in POST bodies (frame.hpp says their layout), and
// finishes or cancels it with a command. Exports are independent: a batch
// runs them one after another, or overlaps one's finish with the next start.
//
//   export_start {format, width, height, fps, alpha, name} -> {id}
//   POST app://localhost/@export/<id>/<frame>, body: that frame (from 0, in order)
//                                                          -> {frames: accepted so far}
//   export_finish {id}                                     -> the path written
//   export_cancel {id}                                     -> null; a waiting finish or frame gets "Cancelled"
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "export/session.hpp"
#include "export/settings.hpp"

namespace torvane::exports {

class ExportService {
 public:
  using Post = ExportSession::Post;
  using Saved = std::function<void(const std::string& path)>;

  // Exports land in `output_folder` (created when missing); GIF frames wait
  // in `spool_folder`. `post` runs a closure on the main loop; `saved`, on the
  // main loop too, hears the path of each export finished.
  ExportService(std::filesystem::path output_folder, std::filesystem::path spool_folder, Post post, Saved saved = {});
  // Stops every export still open; their unfinished outputs are deleted.
  ~ExportService();

  // The rest on the main loop only.
  // Settings the format cannot hold are refused (settings.hpp). `name` is the
  // base name, "<scene>_<animation>", made safe for a file name (output.hpp).
  Result<std::int64_t> start(const ExportSettings& settings, std::string_view name);
  // `target` is the part of the frame's URL path after /@export/: "<id>/<frame>".
  void add_frame(std::string_view target, std::vector<std::uint8_t> pixels, Reply reply);
  void finish(std::int64_t id, Reply reply);
  void cancel(std::int64_t id, Reply reply);
  // The page that started them is gone.
  void cancel_all();

 private:
  // The open export `id`, or the message saying there is none.
  Result<ExportSession*> find(std::int64_t id);
  void forget_closed();

  std::filesystem::path output_folder_;
  std::filesystem::path spool_folder_;
  Post post_;
  Saved saved_;
  std::map<std::int64_t, std::unique_ptr<ExportSession>> sessions_;
  std::int64_t next_id_ = 1;
};

// export_start, export_finish and export_cancel, on the service.
void register_export_commands(CommandDispatcher& dispatcher, ExportService& service);

}  // namespace torvane::exports

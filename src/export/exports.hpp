#pragma once
// The exports the page asks for: it starts one with a command, sends its
// frames as raw RGBA in POST bodies (frame.hpp says their layout), and
// finishes or cancels it with a command. Exports are independent: a batch
// runs them one after another, or overlaps one's finish with the next start.
//
//   export_start {format, width, height, fps, alpha, sound, name, quality} -> {id}
//        sound: the channels of its sound track (settings.hpp), 0 for none
//   POST app://localhost/@export/<id>/sound, body: the next part of the sound track,
//        before the first frame; as many parts as it takes, each a whole number of
//        samples of every channel, at most kMaxSoundPartBytes -> {samples: accepted so far}
//   POST app://localhost/@export/<id>/<frame>, body: that frame (from 0, in order),
//        its length in the header X-Body-Length, checked by accepts_frame first
//                                                          -> {frames: accepted so far}
//   export_finish {id}                                     -> the path written
//   export_cancel {id}                                     -> null; a waiting finish or frame fails as cancelled
//
// The service behind them (service.hpp) is FFmpeg's and lives in a module of
// its own, which the window loads for its first export (encoder_module.hpp):
// this face is all the two share.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.hpp"
#include "commands/reply.hpp"
#include "export/settings.hpp"

namespace torvane::exports {

class Exports {
 public:
  // Runs a closure on the main loop.
  using Post = std::function<void(std::function<void()>)>;
  // Hears the path of each export finished, on the main loop.
  using Saved = std::function<void(const std::string& path)>;

  virtual ~Exports() = default;

  // All on the main loop only.
  // Settings the format cannot hold are refused (settings.hpp). `name` is the
  // base name, "<scene>_<animation>", made safe for a file name (output.hpp).
  virtual Result<std::int64_t> start(const ExportSettings& settings, std::string_view name) = 0;
  // `target` is the part of the frame's URL path after /@export/: "<id>/<frame>",
  // or "<id>/sound" for a part of its sound track.
  // Whether a frame of `bytes` bytes could be taken there, asked before any of
  // it is read: refused for a target that is no frame, an export not open, or a
  // size other than the export's width × height × 4 (a sound part: see above).
  virtual Status accepts_frame(std::string_view target, std::size_t bytes) = 0;
  virtual void add_frame(std::string_view target, std::vector<std::uint8_t> pixels, Reply reply) = 0;
  virtual void finish(std::int64_t id, Reply reply) = 0;
  virtual void cancel(std::int64_t id, Reply reply) = 0;
  // The page that started them is gone.
  virtual void cancel_all() = 0;
};

// The encoder module's one exported function: a new service whose exports land
// in `output_folder` and whose GIF frames wait in `spool_folder`; the caller owns it.
using ExportsFactory = Exports* (*)(const std::filesystem::path& output_folder,
                                    const std::filesystem::path& spool_folder, Exports::Post post,
                                    Exports::Saved saved);
inline constexpr const char* kExportsFactorySymbol = "torvane_create_exports";

// export_start, export_finish and export_cancel, on `exports`.
void register_export_commands(CommandDispatcher& dispatcher, Exports& exports);

}  // namespace torvane::exports

#pragma once
// One export's encoder: takes the page's frames one by one and writes the
// file (or folder of frames) at the path it was opened on. No toolkit and no
// threads of its own: the export session drives it from its worker.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>

#include "export/output.hpp"
#include "export/settings.hpp"
#include "platform/result.hpp"

namespace torvane::exports {

class Encoder {
 public:
  virtual ~Encoder() = default;
  // One frame in the page's layout (frame.hpp), of exactly frame_bytes() bytes.
  virtual Status add(std::span<const std::uint8_t> pixels) = 0;
  // The next part of the sound track (exports.hpp), before the first frame;
  // only a format that holds sound is ever opened with a track.
  virtual Status add_sound(std::span<const std::uint8_t> samples);
  // Writes what is held back and closes the output. Gives up with an error
  // once `stop` is requested (a GIF encodes every frame here).
  virtual Status finish(std::stop_token stop) = 0;
};

// `output` exists already: the file to overwrite, or the PNG sequence's empty
// folder, its frames named after the output's base. A GIF spools its frames in
// an unnamed file in `spool_folder`.
Result<std::unique_ptr<Encoder>> open_encoder(const ExportSettings& settings, const StagedOutput& output,
                                              const std::filesystem::path& spool_folder);

}  // namespace torvane::exports

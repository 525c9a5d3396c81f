#pragma once
// What one export writes: its format, size, rate and transparency, checked
// against what the formats can hold before anything is opened. Part of the
// core, since the command line checks its export options before any window.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace torvane::exports {

enum class Format { webm, mp4, mov, gif, apng, png_sequence };

// Larger sides are refused: decoders and editors stop at 8192.
inline constexpr int kMaxSide = 8192;
inline constexpr int kMaxFps = 120;
// GIF delays are whole hundredths of a second, and players slow down delays under two.
inline constexpr int kMaxGifFps = 50;
// A clip's sound comes as 32-bit float samples at this rate, its channels interleaved: Opus
// takes no other rate, and AAC is as good at it.
inline constexpr int kSoundRate = 48000;
inline constexpr int kMaxSoundChannels = 2;
// The sound comes in parts of at most this many bytes (about 11 s of stereo), so that no
// body of a long clip is held whole.
inline constexpr std::size_t kMaxSoundPartBytes = std::size_t{4} << 20;

// How hard an encoder works where it trades time for quality (VP9): a preview, several
// times faster at much the same quality in larger files, or the best it does.
enum class Quality { preview, best };

struct ExportSettings {
  Format format = Format::webm;
  int width = 0;
  int height = 0;
  int fps = 0;
  bool alpha = false;  // transparent background: the file keeps the alpha channel
  Quality quality = Quality::preview;
  int sound_channels = 0;  // 0: no sound track
};

// "webm", "mp4", "mov", "gif", "apng" or "png" (a folder of numbered PNG frames).
Result<Format> parse_format(std::string_view name);

// "preview" or "best".
Result<Quality> parse_quality(std::string_view name);

// With its dot; empty for the PNG sequence, which is a folder.
std::string_view file_extension(Format format);

// The rate and transparency as asked, whatever the size, or the message saying
// what the format cannot do.
Status check_rate(Format format, std::int64_t fps, bool alpha);

// Whether a sound track of `channels` channels (0 for none) fits the format:
// WebM (Opus), MP4 and MOV (AAC) hold one; GIF, animated PNG and PNG frames none.
Status check_sound(Format format, std::int64_t channels);

// The settings as asked, or the message saying what the format cannot do.
Result<ExportSettings> check_settings(Format format, std::int64_t width, std::int64_t height, std::int64_t fps,
                                      bool alpha);

}  // namespace torvane::exports

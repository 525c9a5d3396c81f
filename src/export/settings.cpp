#include "export/settings.hpp"

#include <array>
#include <utility>

namespace torvane::exports {

namespace {

constexpr std::array<std::pair<std::string_view, Format>, 6> kFormats = {{
    {"webm", Format::webm},
    {"mp4", Format::mp4},
    {"mov", Format::mov},
    {"gif", Format::gif},
    {"apng", Format::apng},
    {"png", Format::png_sequence},
}};

std::string size_text(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + " × " + std::to_string(height);
}

}  // namespace

Result<Format> parse_format(std::string_view name) {
  for (const auto& [known, format] : kFormats)
    if (known == name) return format;
  return Error{"unknown export format \"" + std::string(name) + "\" (webm, mp4, mov, gif, apng or png)",
               ErrorKind::invalid};
}

Result<Quality> parse_quality(std::string_view name) {
  if (name == "preview") return Quality::preview;
  if (name == "best") return Quality::best;
  return Error{"unknown export quality \"" + std::string(name) + "\" (preview or best)"};
}

std::string_view file_extension(Format format) {
  switch (format) {
    case Format::webm:
      return ".webm";
    case Format::mp4:
      return ".mp4";
    case Format::mov:
      return ".mov";
    case Format::gif:
      return ".gif";
    case Format::apng:
      // What browsers, chat programs and image viewers expect of an animated PNG.
      return ".png";
    case Format::png_sequence:
      return "";
  }
  return "";
}

Status check_rate(Format format, std::int64_t fps, bool alpha) {
  if (fps < 1 || fps > kMaxFps)
    return Error{"the frame rate " + std::to_string(fps) + " is out of range: 1 to " + std::to_string(kMaxFps) +
                     " frames per second",
                 ErrorKind::invalid};
  if (format == Format::gif && fps > kMaxGifFps)
    return Error{"GIF holds at most " + std::to_string(kMaxGifFps) +
                     " frames per second: its frame delays are whole hundredths of a second",
                 ErrorKind::invalid};
  if (format == Format::mp4 && alpha)
    return Error{"MP4 (H.264) has no transparency: give the export a background, or choose WebM or MOV",
                 ErrorKind::invalid};
  return ok_status();
}

Status check_sound(Format format, std::int64_t channels) {
  if (channels == 0) return ok_status();
  if (channels < 0 || channels > kMaxSoundChannels)
    return Error{"a sound of " + std::to_string(channels) + " channels: the export takes 1 or 2", ErrorKind::invalid};
  if (format == Format::gif || format == Format::apng || format == Format::png_sequence)
    return Error{"a " + std::string(format == Format::gif ? "GIF" : "PNG") + " export holds no sound",
                 ErrorKind::invalid};
  return ok_status();
}

Result<ExportSettings> check_settings(Format format, std::int64_t width, std::int64_t height, std::int64_t fps,
                                      bool alpha) {
  if (width < 1 || height < 1)
    return Error{"the export size " + size_text(width, height) + " has no pixels", ErrorKind::invalid};
  if (width > kMaxSide || height > kMaxSide)
    return Error{"the export size " + size_text(width, height) + " is too large: at most " + std::to_string(kMaxSide) +
                     " pixels a side",
                 ErrorKind::invalid};
  if (auto rate = check_rate(format, fps, alpha); !rate) return rate.failure();
  // 4:2:0 chroma covers pixels in pairs; padding would make the file larger than asked.
  if (format == Format::mp4 && (width % 2 || height % 2))
    return Error{"MP4 (H.264) needs an even width and height, not " + size_text(width, height), ErrorKind::invalid};
  return ExportSettings{format, static_cast<int>(width), static_cast<int>(height), static_cast<int>(fps), alpha};
}

}  // namespace torvane::exports

#pragma once
// One video stream in a container file, and a sound stream with it when the
// export has sound: frames in the codec's pixel format go in, numbered one tick
// apart, the sound's samples as the page sent them, and the muxer interleaves
// their packets.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>

#include "export/ffmpeg.hpp"

struct AVFormatContext;
struct AVStream;

namespace torvane::exports {

class MediaFile {
 public:
  // `muxer` by FFmpeg's name for it ("webm", "mp4", "gif"...), with its private
  // options; `sound_codec` encodes the sound when the settings ask for some.
  static Result<std::unique_ptr<MediaFile>> open(const std::filesystem::path& path, const char* muxer,
                                                 const ffmpeg::Options& muxer_options, const ffmpeg::CodecChoice& codec,
                                                 const char* sound_codec, const ExportSettings& settings);
  // Closes the file; one that was not finished is left incomplete, for the caller to delete.
  ~MediaFile();
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;

  Status write(AVFrame* frame);
  // Samples of every channel, interleaved 32-bit floats (exports.hpp), in
  // parts of any length; encoded a codec's frame at a time.
  Status write_sound(std::span<const std::uint8_t> samples);
  // A private option of the muxer, set once the file is open (the GIF muxer
  // reads its final delay as it finishes).
  Status set_muxer_option(const char* key, std::int64_t value);
  std::int64_t frames_written() const { return next_pts_; }
  // Drains the encoder and writes the container's index; gives up between
  // packets once `stop` is requested (a lagging encoder still holds frames).
  Status finish(std::stop_token stop);

 private:
  struct Sound {
    ffmpeg::CodecContext codec;
    AVStream* stream = nullptr;
    ffmpeg::Frame frame;  // the codec's frame being filled
    int filled = 0;       // samples of each channel in it
    std::int64_t next_pts = 0;
  };

  MediaFile() = default;
  Status open_sound(const char* codec, int channels);
  // Encodes the sound's frame as filled so far.
  Status send_sound();
  Status write_packet(AVPacket* packet, const AVCodecContext* codec, const AVStream* stream);

  AVFormatContext* format_ = nullptr;
  ffmpeg::CodecContext codec_;
  AVStream* stream_ = nullptr;
  std::int64_t next_pts_ = 0;
  std::optional<Sound> sound_;
};

}  // namespace torvane::exports

#pragma once
// One video stream in a container file: frames in the codec's pixel format go
// in, numbered one tick apart, and the muxer writes their packets.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>

#include "export/ffmpeg.hpp"

struct AVFormatContext;
struct AVStream;

namespace torvane::exports {

class MediaFile {
 public:
  // `muxer` by FFmpeg's name for it ("webm", "mp4", "gif"...), with its private options.
  static Result<std::unique_ptr<MediaFile>> open(const std::filesystem::path& path, const char* muxer,
                                                 const ffmpeg::Options& muxer_options, const ffmpeg::CodecChoice& codec,
                                                 const ExportSettings& settings);
  // Closes the file; one that was not finished is left incomplete, for the caller to delete.
  ~MediaFile();
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;

  Status write(AVFrame* frame);
  // A private option of the muxer, set once the file is open (the GIF muxer
  // reads its final delay as it finishes).
  Status set_muxer_option(const char* key, std::int64_t value);
  std::int64_t frames_written() const { return next_pts_; }
  // Drains the encoder and writes the container's index; gives up between
  // packets once `stop` is requested (a lagging encoder still holds frames).
  Status finish(std::stop_token stop);

 private:
  MediaFile() = default;
  Status write_packet(AVPacket* packet);

  AVFormatContext* format_ = nullptr;
  ffmpeg::CodecContext codec_;
  AVStream* stream_ = nullptr;
  std::int64_t next_pts_ = 0;
};

}  // namespace torvane::exports

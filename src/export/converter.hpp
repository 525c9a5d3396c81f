#pragma once
// Turns the page's frames (frame.hpp) into frames of one pixel format.
#include <cstdint>
#include <memory>
#include <span>

#include "export/ffmpeg.hpp"

struct SwsContext;

namespace torvane::exports {

class FrameConverter {
 public:
  static Result<FrameConverter> create(const ExportSettings& settings, AVPixelFormat target);

  // The frame in the target format, writable, valid until the next call.
  Result<AVFrame*> convert(std::span<const std::uint8_t> pixels);

 private:
  Result<AVFrame*> scale(const AVFrame* from);

  struct FreeScaler {
    void operator()(SwsContext* scaler) const;
  };

  ExportSettings settings_;
  ffmpeg::Frame straight_;  // RGBA, straight alpha, rows top-down
  ffmpeg::Frame target_;    // unused when the target is RGBA itself
  std::unique_ptr<SwsContext, FreeScaler> scaler_;
};

}  // namespace torvane::exports

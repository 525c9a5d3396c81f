#include "export/converter.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "export/frame.hpp"

namespace torvane::exports {

void FrameConverter::FreeScaler::operator()(SwsContext* scaler) const { sws_freeContext(scaler); }

Result<FrameConverter> FrameConverter::create(const ExportSettings& settings, AVPixelFormat target) {
  FrameConverter converter;
  converter.settings_ = settings;
  auto straight = ffmpeg::make_frame(AV_PIX_FMT_RGBA, settings.width, settings.height);
  if (!straight) return straight.failure();
  converter.straight_ = std::move(straight).value();
  if (target == AV_PIX_FMT_RGBA) return converter;

  auto converted = ffmpeg::make_frame(target, settings.width, settings.height);
  if (!converted) return converted.failure();
  converter.target_ = std::move(converted).value();
  converter.scaler_.reset(sws_getContext(settings.width, settings.height, AV_PIX_FMT_RGBA, settings.width,
                                         settings.height, target, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr,
                                         nullptr));
  if (!converter.scaler_) return Error{std::string("cannot convert RGBA frames to ") + av_get_pix_fmt_name(target)};
  if (ffmpeg::is_yuv(target)) {
    ffmpeg::describe_bt709(*converter.target_);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(converter.scaler_.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  }
  return converter;
}

Result<AVFrame*> FrameConverter::convert(std::span<const std::uint8_t> pixels) {
  // The encoder may still hold the frame it was given last: writing then needs new buffers.
  AVFrame* converted = scaler_ ? target_.get() : straight_.get();
  if (auto status = ffmpeg::check(av_frame_make_writable(converted), "cannot allocate a frame"); !status)
    return status.failure();
  if (!scaler_) {
    unpack_frame(pixels, settings_.width, settings_.height, settings_.alpha, straight_->data[0],
                 straight_->linesize[0]);
  } else if (settings_.alpha) {
    unpack_frame(pixels, settings_.width, settings_.height, true, straight_->data[0], straight_->linesize[0]);
    sws_scale(scaler_.get(), straight_->data, straight_->linesize, 0, settings_.height, target_->data,
              target_->linesize);
  } else {
    // A target without alpha: the premultiplied colour is the colour over black, converted in place from the
    // last row up.
    const int stride = -settings_.width * 4;
    const std::uint8_t* last_row = pixels.data() + static_cast<std::ptrdiff_t>(settings_.height - 1) * -stride;
    sws_scale(scaler_.get(), &last_row, &stride, 0, settings_.height, target_->data, target_->linesize);
  }
  return converted;
}

}  // namespace torvane::exports

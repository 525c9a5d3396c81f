#include "export/converter.hpp"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "export/frame.hpp"

namespace torvane::exports {

void FrameConverter::FreeScaler::operator()(SwsContext* scaler) const { sws_freeContext(scaler); }

namespace {

// A scaler that converts in slices on as many threads as the machine has, as FFmpeg's own
// command line does (sws_scale_frame; sws_scale would use one).
SwsContext* threaded_scaler(int width, int height, AVPixelFormat target) {
  SwsContext* scaler = sws_alloc_context();
  if (!scaler) return nullptr;
  av_opt_set_int(scaler, "srcw", width, 0);
  av_opt_set_int(scaler, "srch", height, 0);
  av_opt_set_pixel_fmt(scaler, "src_format", AV_PIX_FMT_RGBA, 0);
  av_opt_set_int(scaler, "dstw", width, 0);
  av_opt_set_int(scaler, "dsth", height, 0);
  av_opt_set_pixel_fmt(scaler, "dst_format", target, 0);
  av_opt_set_int(scaler, "sws_flags", SWS_BILINEAR | SWS_ACCURATE_RND, 0);
  av_opt_set_int(scaler, "threads", 0, 0);
  if (sws_init_context(scaler, nullptr, nullptr) < 0) {
    sws_freeContext(scaler);
    return nullptr;
  }
  return scaler;
}

}  // namespace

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
  converter.scaler_.reset(threaded_scaler(settings.width, settings.height, target));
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
  if (!scaler_ || settings_.alpha) {
    unpack_frame(pixels, settings_.width, settings_.height, settings_.alpha, straight_->data[0],
                 straight_->linesize[0]);
    if (!scaler_) return converted;
    return scale(straight_.get());
  }
  // A target without alpha: the premultiplied colour is the colour over black, converted as it
  // is from the last row up, in a frame that borrows the page's pixels.
  ffmpeg::Frame page(av_frame_alloc());
  if (!page) return Error{"out of memory for a frame"};
  page->format = AV_PIX_FMT_RGBA;
  page->width = settings_.width;
  page->height = settings_.height;
  page->linesize[0] = -settings_.width * 4;
  page->data[0] = const_cast<std::uint8_t*>(pixels.data()) +
                  static_cast<std::ptrdiff_t>(settings_.height - 1) * settings_.width * 4;
  page->buf[0] = av_buffer_create(
      const_cast<std::uint8_t*>(pixels.data()), pixels.size(), [](void*, std::uint8_t*) {}, nullptr,
      AV_BUFFER_FLAG_READONLY);
  if (!page->buf[0]) return Error{"out of memory for a frame"};
  return scale(page.get());
}

Result<AVFrame*> FrameConverter::scale(const AVFrame* from) {
  if (auto status = ffmpeg::check(sws_scale_frame(scaler_.get(), target_.get(), from), "cannot convert a frame");
      !status)
    return status.failure();
  return target_.get();
}

}  // namespace torvane::exports

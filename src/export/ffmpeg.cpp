#include "export/ffmpeg.hpp"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <mutex>

namespace torvane::exports::ffmpeg {

void quiet_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

std::string error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

bool is_yuv(AVPixelFormat format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  return descriptor && !(descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) &&
         descriptor->nb_components >= 3;
}

Status check(int code, std::string_view what) {
  if (code >= 0) return ok_status();
  return Error{std::string(what) + ": " + error_text(code)};
}

Result<Frame> make_frame(AVPixelFormat format, int width, int height) {
  Frame frame(av_frame_alloc());
  if (!frame) return Error{"out of memory for a frame"};
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (auto status = check(av_frame_get_buffer(frame.get(), 0), "cannot allocate a frame"); !status)
    return status.failure();
  return frame;
}

Result<CodecContext> open_codec(const CodecChoice& choice, const ExportSettings& settings, bool global_header) {
  const AVCodec* codec = avcodec_find_encoder_by_name(choice.name);
  if (!codec) return Error{std::string("this FFmpeg has no ") + choice.name + " encoder"};
  CodecContext context(avcodec_alloc_context3(codec));
  if (!context) return Error{"out of memory for the encoder"};
  context->width = settings.width;
  context->height = settings.height;
  context->pix_fmt = choice.format;
  context->time_base = {1, settings.fps};
  context->framerate = {settings.fps, 1};
  context->sample_aspect_ratio = {1, 1};
  context->thread_count = 0;  // as many as the machine has
  if (global_header) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (is_yuv(choice.format)) describe_bt709(*context);

  AVDictionary* options = nullptr;
  for (const auto& [key, value] : choice.options) av_dict_set(&options, key.c_str(), value.c_str(), 0);
  int opened = avcodec_open2(context.get(), codec, &options);
  const AVDictionaryEntry* unknown = av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  std::string unknown_key = unknown ? unknown->key : "";
  av_dict_free(&options);
  if (auto status = check(opened, std::string("cannot open the ") + choice.name + " encoder"); !status)
    return status.failure();
  if (!unknown_key.empty()) return Error{std::string("the ") + choice.name + " encoder has no option " + unknown_key};
  return context;
}

Result<CodecContext> open_sound_codec(const char* name, int channels, bool global_header) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) return Error{std::string("this FFmpeg has no ") + name + " encoder"};
  const AVSampleFormat* format = codec->sample_fmts;
  while (format && *format != AV_SAMPLE_FMT_NONE && *format != AV_SAMPLE_FMT_FLT && *format != AV_SAMPLE_FMT_FLTP)
    ++format;
  if (!format || *format == AV_SAMPLE_FMT_NONE) return Error{std::string("the ") + name + " encoder takes no floats"};
  CodecContext context(avcodec_alloc_context3(codec));
  if (!context) return Error{"out of memory for the sound encoder"};
  context->sample_fmt = *format;
  context->sample_rate = kSoundRate;
  av_channel_layout_default(&context->ch_layout, channels);
  // Transparent for speech and music in either codec.
  context->bit_rate = 96000 * channels;
  context->time_base = {1, kSoundRate};
  if (global_header) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (auto status =
          check(avcodec_open2(context.get(), codec, nullptr), std::string("cannot open the ") + name + " encoder");
      !status)
    return status.failure();
  return context;
}

Status encode(AVCodecContext* codec, const AVFrame* frame, const std::function<Status(AVPacket*)>& write) {
  if (auto status = check(avcodec_send_frame(codec, frame), "the encoder refused a frame"); !status) return status;
  Packet packet(av_packet_alloc());
  if (!packet) return Error{"out of memory for a packet"};
  for (;;) {
    int received = avcodec_receive_packet(codec, packet.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return ok_status();
    if (auto status = check(received, "the encoder failed"); !status) return status;
    auto written = write(packet.get());
    av_packet_unref(packet.get());
    if (!written) return written;
  }
}

}  // namespace torvane::exports::ffmpeg

#pragma once
// FFmpeg's C objects held by unique_ptr, its error codes as messages, and the
// two steps every encoder here shares: opening a codec for the export's
// frames, and draining the packets a frame gives.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/settings.hpp"
#include "platform/result.hpp"

namespace torvane::exports::ffmpeg {

template <auto Free>
struct FreeByAddress {
  template <typename T>
  void operator()(T* object) const {
    Free(&object);
  }
};

using Frame = std::unique_ptr<AVFrame, FreeByAddress<av_frame_free>>;
using Packet = std::unique_ptr<AVPacket, FreeByAddress<av_packet_free>>;
using CodecContext = std::unique_ptr<AVCodecContext, FreeByAddress<avcodec_free_context>>;

// Private options by name, as FFmpeg's command line takes them.
using Options = std::vector<std::pair<std::string, std::string>>;

struct CodecChoice {
  const char* name;
  AVPixelFormat format;
  Options options;
};

// Quiets FFmpeg's log down to its errors, which then reach the diagnostic log.
void quiet_log();

std::string error_text(int code);

bool is_yuv(AVPixelFormat format);

// YUV frames are BT.709 at limited range, what players assume of video this
// size: the codec context and every frame say so (some encoders write what
// the frame says), and the conversion from RGBA matches.
template <typename Described>  // AVCodecContext or AVFrame
void describe_bt709(Described& object) {
  object.color_range = AVCOL_RANGE_MPEG;
  object.colorspace = AVCOL_SPC_BT709;
  object.color_primaries = AVCOL_PRI_BT709;
  object.color_trc = AVCOL_TRC_BT709;
}

// `code` when negative, as an error about `what`.
Status check(int code, std::string_view what);

// A frame of the export's size in `format`, with its own buffers.
Result<Frame> make_frame(AVPixelFormat format, int width, int height);

// Opens the codec for frames of the export's size at its rate (one tick a
// frame). An option the codec does not know is an error, not ignored.
Result<CodecContext> open_codec(const CodecChoice& choice, const ExportSettings& settings, bool global_header);

// Opens the sound encoder `name` for `channels` channels at kSoundRate, taking
// 32-bit floats, interleaved or planar as the encoder wants them.
Result<CodecContext> open_sound_codec(const char* name, int channels, bool global_header);

// Sends `frame` (nullptr: the end of the stream) and hands `write` every
// packet the encoder gives back.
Status encode(AVCodecContext* codec, const AVFrame* frame, const std::function<Status(AVPacket*)>& write);

}  // namespace torvane::exports::ffmpeg

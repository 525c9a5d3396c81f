#include "export/media_file.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace torvane::exports {

Result<std::unique_ptr<MediaFile>> MediaFile::open(const std::filesystem::path& path, const char* muxer,
                                                   const ffmpeg::Options& muxer_options,
                                                   const ffmpeg::CodecChoice& codec, const ExportSettings& settings) {
  std::unique_ptr<MediaFile> file(new MediaFile);
  const std::string where = path.string();
  if (auto status = ffmpeg::check(avformat_alloc_output_context2(&file->format_, nullptr, muxer, where.c_str()),
                                  std::string("cannot start a ") + muxer + " file");
      !status)
    return status.failure();
  bool global_header = file->format_->oformat->flags & AVFMT_GLOBALHEADER;
  auto opened = ffmpeg::open_codec(codec, settings, global_header);
  if (!opened) return opened.failure();
  file->codec_ = std::move(opened).value();

  file->stream_ = avformat_new_stream(file->format_, nullptr);
  if (!file->stream_) return Error{"out of memory for the video stream"};
  file->stream_->time_base = file->codec_->time_base;
  file->stream_->avg_frame_rate = file->codec_->framerate;
  if (auto status = ffmpeg::check(avcodec_parameters_from_context(file->stream_->codecpar, file->codec_.get()),
                                  "cannot describe the video stream");
      !status)
    return status.failure();

  if (auto status =
          ffmpeg::check(avio_open(&file->format_->pb, where.c_str(), AVIO_FLAG_WRITE), "cannot write " + where);
      !status)
    return status.failure();
  AVDictionary* options = nullptr;
  for (const auto& [key, value] : muxer_options) av_dict_set(&options, key.c_str(), value.c_str(), 0);
  int written = avformat_write_header(file->format_, &options);
  const AVDictionaryEntry* unknown = av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  std::string unknown_key = unknown ? unknown->key : "";
  av_dict_free(&options);
  if (auto status = ffmpeg::check(written, "cannot write the header of " + where); !status) return status.failure();
  if (!unknown_key.empty()) return Error{std::string("the ") + muxer + " muxer has no option " + unknown_key};
  return file;
}

MediaFile::~MediaFile() {
  if (!format_) return;
  if (format_->pb) avio_closep(&format_->pb);
  avformat_free_context(format_);
}

Status MediaFile::write(AVFrame* frame) {
  frame->pts = next_pts_++;
  return ffmpeg::encode(codec_.get(), frame, [this](AVPacket* packet) { return write_packet(packet); });
}

Status MediaFile::set_muxer_option(const char* key, std::int64_t value) {
  return ffmpeg::check(av_opt_set_int(format_->priv_data, key, value, 0), std::string("cannot set the muxer's ") + key);
}

Status MediaFile::finish(std::stop_token stop) {
  auto drained = ffmpeg::encode(codec_.get(), nullptr, [this, &stop](AVPacket* packet) {
    return stop.stop_requested() ? Status(Error{"stopped"}) : write_packet(packet);
  });
  if (!drained) return drained;
  if (auto status = ffmpeg::check(av_write_trailer(format_), "cannot finish the file"); !status) return status;
  return ffmpeg::check(avio_closep(&format_->pb), "cannot close the file");
}

Status MediaFile::write_packet(AVPacket* packet) {
  // Every frame lasts one tick; some encoders leave the duration unset, and the last frame would have none.
  if (packet->duration == 0) packet->duration = 1;
  av_packet_rescale_ts(packet, codec_->time_base, stream_->time_base);
  packet->stream_index = stream_->index;
  return ffmpeg::check(av_interleaved_write_frame(format_, packet), "cannot write a frame");
}

}  // namespace torvane::exports

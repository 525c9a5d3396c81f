#include "export/media_file.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include <cstring>

namespace torvane::exports {

Result<std::unique_ptr<MediaFile>> MediaFile::open(const std::filesystem::path& path, const char* muxer,
                                                   const ffmpeg::Options& muxer_options,
                                                   const ffmpeg::CodecChoice& codec, const char* sound_codec,
                                                   const ExportSettings& settings) {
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

  if (settings.sound_channels > 0) {
    if (auto status = file->open_sound(sound_codec, settings.sound_channels); !status) return status.failure();
    // The sound comes before the first frame: its packets wait for the video's, so that
    // the file interleaves them however long the clip.
    file->format_->max_interleave_delta = 0;
  }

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

Status MediaFile::open_sound(const char* codec, int channels) {
  auto opened = ffmpeg::open_sound_codec(codec, channels, format_->oformat->flags & AVFMT_GLOBALHEADER);
  if (!opened) return opened.failure();
  Sound sound;
  sound.codec = std::move(opened).value();
  sound.stream = avformat_new_stream(format_, nullptr);
  if (!sound.stream) return Error{"out of memory for the sound stream"};
  sound.stream->time_base = sound.codec->time_base;
  if (auto status = ffmpeg::check(avcodec_parameters_from_context(sound.stream->codecpar, sound.codec.get()),
                                  "cannot describe the sound stream");
      !status)
    return status;
  sound.frame.reset(av_frame_alloc());
  if (!sound.frame) return Error{"out of memory for the sound"};
  sound.frame->format = sound.codec->sample_fmt;
  sound.frame->sample_rate = sound.codec->sample_rate;
  // An encoder that takes frames of any length names none.
  sound.frame->nb_samples = sound.codec->frame_size > 0 ? sound.codec->frame_size : 1024;
  if (auto status = ffmpeg::check(av_channel_layout_copy(&sound.frame->ch_layout, &sound.codec->ch_layout),
                                  "cannot describe the sound's channels");
      !status)
    return status;
  if (auto status = ffmpeg::check(av_frame_get_buffer(sound.frame.get(), 0), "cannot allocate the sound's frame");
      !status)
    return status;
  sound_ = std::move(sound);
  return ok_status();
}

Status MediaFile::write(AVFrame* frame) {
  frame->pts = next_pts_++;
  return ffmpeg::encode(codec_.get(), frame,
                        [this](AVPacket* packet) { return write_packet(packet, codec_.get(), stream_); });
}

Status MediaFile::write_sound(std::span<const std::uint8_t> samples) {
  if (!sound_) return Error{"the export was started without sound"};
  Sound& sound = *sound_;
  AVFrame* frame = sound.frame.get();
  const int channels = frame->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
  const std::size_t count = samples.size() / (sizeof(float) * channels);
  for (std::size_t at = 0; at < count; ++at) {
    if (sound.filled == 0) {
      if (auto status = ffmpeg::check(av_frame_make_writable(frame), "cannot fill the sound's frame"); !status)
        return status;
    }
    for (int channel = 0; channel < channels; ++channel) {
      float value;
      std::memcpy(&value, samples.data() + (at * channels + channel) * sizeof(float), sizeof value);
      if (planar)
        reinterpret_cast<float*>(frame->data[channel])[sound.filled] = value;
      else
        reinterpret_cast<float*>(frame->data[0])[sound.filled * channels + channel] = value;
    }
    if (++sound.filled == frame->nb_samples)
      if (auto sent = send_sound(); !sent) return sent;
  }
  return ok_status();
}

Status MediaFile::send_sound() {
  Sound& sound = *sound_;
  AVFrame* frame = sound.frame.get();
  frame->nb_samples = sound.filled;
  frame->pts = sound.next_pts;
  sound.next_pts += sound.filled;
  sound.filled = 0;
  return ffmpeg::encode(sound.codec.get(), frame, [this, &sound](AVPacket* packet) {
    return write_packet(packet, sound.codec.get(), sound.stream);
  });
}

Status MediaFile::set_muxer_option(const char* key, std::int64_t value) {
  return ffmpeg::check(av_opt_set_int(format_->priv_data, key, value, 0), std::string("cannot set the muxer's ") + key);
}

Status MediaFile::finish(std::stop_token stop) {
  auto drained = ffmpeg::encode(codec_.get(), nullptr, [this, &stop](AVPacket* packet) {
    return stop.stop_requested() ? Status(Error{"stopped"}) : write_packet(packet, codec_.get(), stream_);
  });
  if (!drained) return drained;
  if (sound_) {
    // The last frame as short as the sound is, where the codec takes one so.
    if (sound_->filled > 0) {
      if (!(sound_->codec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
        AVFrame* frame = sound_->frame.get();
        av_samples_set_silence(frame->extended_data, sound_->filled, frame->nb_samples - sound_->filled,
                               frame->ch_layout.nb_channels, static_cast<AVSampleFormat>(frame->format));
        sound_->filled = frame->nb_samples;
      }
      if (auto sent = send_sound(); !sent) return sent;
    }
    if (auto sound_drained = ffmpeg::encode(
            sound_->codec.get(), nullptr,
            [this](AVPacket* packet) { return write_packet(packet, sound_->codec.get(), sound_->stream); });
        !sound_drained)
      return sound_drained;
  }
  if (auto status = ffmpeg::check(av_write_trailer(format_), "cannot finish the file"); !status) return status;
  return ffmpeg::check(avio_closep(&format_->pb), "cannot close the file");
}

Status MediaFile::write_packet(AVPacket* packet, const AVCodecContext* codec, const AVStream* stream) {
  // Every frame lasts one tick; some encoders leave the duration unset, and the last frame would have none.
  if (packet->duration == 0 && stream == stream_) packet->duration = 1;
  av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
  packet->stream_index = stream->index;
  return ffmpeg::check(av_interleaved_write_frame(format_, packet), "cannot write a frame");
}

}  // namespace torvane::exports

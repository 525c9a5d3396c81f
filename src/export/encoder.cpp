#include "export/encoder.hpp"

#include <cstdio>
#include <fstream>

#include "export/converter.hpp"
#include "export/gif_encoder.hpp"
#include "export/media_file.hpp"

namespace torvane::exports {

namespace {

struct ContainerChoice {
  const char* muxer;
  ffmpeg::Options muxer_options;
  ffmpeg::CodecChoice codec;
  const char* sound_codec = nullptr;  // none where the format holds no sound
};

// VP9's preview is its real-time mode at its fastest, row-threaded as the best is: on a
// model's frames 2.9 times the speed of the good mode at cpu-used 4, for 0.5 dB less and files
// a third larger; the best is the good mode at cpu-used 1 (docs/benchmarks.md).
ffmpeg::Options vp9_options(Quality quality) {
  if (quality == Quality::best)
    return {{"crf", "30"}, {"b", "0"}, {"deadline", "good"}, {"cpu-used", "1"}, {"row-mt", "1"}};
  return {{"crf", "30"}, {"b", "0"}, {"deadline", "realtime"}, {"cpu-used", "8"}, {"row-mt", "1"}};
}

// Visually lossless video; alpha where the format has it and it was asked for.
ContainerChoice container_choice(const ExportSettings& settings) {
  switch (settings.format) {
    case Format::webm:
      return {"webm",
              {},
              {"libvpx-vp9", settings.alpha ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P, vp9_options(settings.quality)},
              "libopus"};
    case Format::mp4:
      return {"mp4",
              {{"movflags", "+faststart"}},
              {"libx264", AV_PIX_FMT_YUV420P, {{"crf", "18"}, {"preset", "medium"}}},
              "aac"};
    case Format::mov:
      return {"mov",
              {},
              {"prores_ks",
               settings.alpha ? AV_PIX_FMT_YUVA444P10LE : AV_PIX_FMT_YUV444P10LE,
               {{"profile", "4444"}, {"vendor", "apl0"}}},
              "aac"};
    case Format::apng:
      return {"apng", {{"plays", "0"}}, {"apng", settings.alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24, {}}};
    case Format::gif:
    case Format::png_sequence:
      break;
  }
  return {};
}

class ContainerEncoder final : public Encoder {
 public:
  ContainerEncoder(FrameConverter converter, std::unique_ptr<MediaFile> file)
      : converter_(std::move(converter)), file_(std::move(file)) {}

  Status add(std::span<const std::uint8_t> pixels) override {
    auto frame = converter_.convert(pixels);
    if (!frame) return frame.failure();
    return file_->write(frame.value());
  }

  Status add_sound(std::span<const std::uint8_t> samples) override { return file_->write_sound(samples); }

  Status finish(std::stop_token stop) override { return file_->finish(stop); }

 private:
  FrameConverter converter_;
  std::unique_ptr<MediaFile> file_;
};

// "<folder>/<name>_0000.png", "..._0001.png", ...: at least four digits, so
// that names sort in frame order below 10,000 frames.
class PngSequenceEncoder final : public Encoder {
 public:
  PngSequenceEncoder(FrameConverter converter, ffmpeg::CodecContext codec, std::filesystem::path folder,
                     std::string name)
      : converter_(std::move(converter)),
        codec_(std::move(codec)),
        folder_(std::move(folder)),
        name_(std::move(name)) {}

  Status add(std::span<const std::uint8_t> pixels) override {
    auto frame = converter_.convert(pixels);
    if (!frame) return frame.failure();
    frame.value()->pts = sent_++;
    return ffmpeg::encode(codec_.get(), frame.value(), [this](AVPacket* packet) { return save(packet); });
  }

  Status finish(std::stop_token) override {
    return ffmpeg::encode(codec_.get(), nullptr, [this](AVPacket* packet) { return save(packet); });
  }

 private:
  Status save(const AVPacket* packet) {
    char number[24];
    std::snprintf(number, sizeof number, "_%04lld.png", static_cast<long long>(saved_++));
    auto path = folder_ / (name_ + number);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(packet->data), packet->size);
    file.close();
    if (!file) return Error{"cannot write " + path.string()};
    return ok_status();
  }

  FrameConverter converter_;
  ffmpeg::CodecContext codec_;
  std::filesystem::path folder_;
  std::string name_;
  std::int64_t sent_ = 0;
  std::int64_t saved_ = 0;
};

Result<std::unique_ptr<Encoder>> open_png_sequence(const ExportSettings& settings, const StagedOutput& folder) {
  ffmpeg::CodecChoice choice{"png", settings.alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24, {}};
  auto converter = FrameConverter::create(settings, choice.format);
  if (!converter) return converter.failure();
  auto codec = ffmpeg::open_codec(choice, settings, false);
  if (!codec) return codec.failure();
  return std::unique_ptr<Encoder>(std::make_unique<PngSequenceEncoder>(
      std::move(converter).value(), std::move(codec).value(), folder.path(), folder.base()));
}

Result<std::unique_ptr<Encoder>> open_container(const ExportSettings& settings, const std::filesystem::path& path) {
  auto choice = container_choice(settings);
  auto converter = FrameConverter::create(settings, choice.codec.format);
  if (!converter) return converter.failure();
  auto file = MediaFile::open(path, choice.muxer, choice.muxer_options, choice.codec, choice.sound_codec, settings);
  if (!file) return file.failure();
  return std::unique_ptr<Encoder>(
      std::make_unique<ContainerEncoder>(std::move(converter).value(), std::move(file).value()));
}

}  // namespace

Status Encoder::add_sound(std::span<const std::uint8_t>) { return Error{"this format holds no sound"}; }

Result<std::unique_ptr<Encoder>> open_encoder(const ExportSettings& settings, const StagedOutput& output,
                                              const std::filesystem::path& spool_folder) {
  ffmpeg::quiet_log();
  switch (settings.format) {
    case Format::gif:
      return open_gif(settings, output.path(), spool_folder);
    case Format::png_sequence:
      return open_png_sequence(settings, output);
    default:
      return open_container(settings, output.path());
  }
}

}  // namespace torvane::exports

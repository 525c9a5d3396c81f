#include "export/gif_encoder.hpp"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/pixdesc.h>
}

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "export/converter.hpp"
#include "export/frame.hpp"
#include "export/media_file.hpp"

namespace torvane::exports {

namespace {

std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

// Frames as the page sent them, one after another in a file no other program can open.
class Spool {
 public:
  static Result<Spool> create(const std::filesystem::path& folder, std::size_t frame_size) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::string name = (folder / "torvane-gif-XXXXXX").string();
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
      return Error{"cannot make a spool file for the GIF's frames in " + folder.string() + ": " + errno_text()};
    ::unlink(name.c_str());
    return Spool(fd, frame_size);
  }

  Spool(Spool&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), frame_size_(other.frame_size_), count_(other.count_) {}
  ~Spool() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::int64_t count() const { return count_; }

  Status append(std::span<const std::uint8_t> frame) {
    off_t offset = static_cast<off_t>(count_) * static_cast<off_t>(frame_size_);
    for (std::size_t done = 0; done < frame.size();) {
      ssize_t written = ::pwrite(fd_, frame.data() + done, frame.size() - done, offset + static_cast<off_t>(done));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return Error{"cannot spool the GIF's frames: " + errno_text()};
      done += static_cast<std::size_t>(written);
    }
    ++count_;
    return ok_status();
  }

  Status read(std::int64_t index, std::vector<std::uint8_t>& frame) const {
    frame.resize(frame_size_);
    off_t offset = static_cast<off_t>(index) * static_cast<off_t>(frame_size_);
    for (std::size_t done = 0; done < frame.size();) {
      ssize_t read = ::pread(fd_, frame.data() + done, frame.size() - done, offset + static_cast<off_t>(done));
      if (read < 0 && errno == EINTR) continue;
      if (read <= 0) return Error{"cannot read back the GIF's frames: " + (read < 0 ? errno_text() : "short file")};
      done += static_cast<std::size_t>(read);
    }
    return ok_status();
  }

 private:
  Spool(int fd, std::size_t frame_size) : fd_(fd), frame_size_(frame_size) {}

  int fd_;
  std::size_t frame_size_;
  std::int64_t count_ = 0;
};

struct FreeGraph {
  void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};

// A configured filter graph and its named ends.
struct Graph {
  std::unique_ptr<AVFilterGraph, FreeGraph> graph;

  static Result<Graph> build(const std::string& description) {
    Graph built{std::unique_ptr<AVFilterGraph, FreeGraph>(avfilter_graph_alloc())};
    if (!built.graph) return Error{"out of memory for a filter graph"};
    AVFilterInOut* inputs = nullptr;
    AVFilterInOut* outputs = nullptr;
    int parsed = avfilter_graph_parse2(built.graph.get(), description.c_str(), &inputs, &outputs);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (auto status = ffmpeg::check(parsed, "cannot build the GIF's palette filters"); !status) return status.failure();
    if (auto status =
            ffmpeg::check(avfilter_graph_config(built.graph.get(), nullptr), "cannot set up the GIF's palette filters");
        !status)
      return status.failure();
    return built;
  }

  AVFilterContext* operator[](const char* name) const { return avfilter_graph_get_filter(graph.get(), name); }
};

std::string source(const char* name, const ExportSettings& settings, int width, int height, AVPixelFormat format) {
  return std::string("buffer@") + name + "=video_size=" + std::to_string(width) + "x" + std::to_string(height) +
         ":pix_fmt=" + av_get_pix_fmt_name(format) + ":time_base=1/" + std::to_string(settings.fps) +
         ":pixel_aspect=1/1";
}

class GifEncoder final : public Encoder {
 public:
  GifEncoder(const ExportSettings& settings, FrameConverter converter, Spool spool, Graph histogram,
             std::unique_ptr<MediaFile> file)
      : settings_(settings),
        converter_(std::move(converter)),
        spool_(std::move(spool)),
        histogram_(std::move(histogram)),
        file_(std::move(file)) {}

  Status add(std::span<const std::uint8_t> pixels) override {
    if (auto spooled = spool_.append(pixels); !spooled) return spooled;
    auto frame = converter_.convert(pixels);
    if (!frame) return frame.failure();
    return ffmpeg::check(
        av_buffersrc_add_frame_flags(histogram_["buffer@frames"], frame.value(), AV_BUFFERSRC_FLAG_KEEP_REF),
        "cannot count the GIF's colours");
  }

  // Ordered dithering: a colour gets the same pattern in every frame, so still areas do not shimmer,
  // and the file is about half the size error diffusion makes.
  Status finish(std::stop_token stop) override {
    auto palette = make_palette();
    if (!palette) return palette.failure();
    auto mapping = Graph::build(
        source("frames", settings_, settings_.width, settings_.height, AV_PIX_FMT_RGBA) + "[frames];" +
        source("palette", settings_, palette.value()->width, palette.value()->height,
               static_cast<AVPixelFormat>(palette.value()->format)) +
        "[palette];[frames][palette]paletteuse=dither=bayer:diff_mode=rectangle:alpha_threshold=128,buffersink@out");
    if (!mapping) return mapping.failure();
    AVFilterContext* frames = mapping.value()["buffer@frames"];
    AVFilterContext* palette_in = mapping.value()["buffer@palette"];
    if (auto status =
            ffmpeg::check(av_buffersrc_add_frame(palette_in, palette.value().get()), "cannot use the palette");
        !status)
      return status;
    if (auto status = ffmpeg::check(av_buffersrc_add_frame(palette_in, nullptr), "cannot use the palette"); !status)
      return status;

    std::vector<std::uint8_t> pixels;
    for (std::int64_t index = 0; index < spool_.count(); ++index) {
      if (stop.stop_requested()) return Error::cancelled();
      if (auto read = spool_.read(index, pixels); !read) return read;
      auto frame = converter_.convert(pixels);
      if (!frame) return frame.failure();
      frame.value()->pts = index;
      if (auto status = ffmpeg::check(av_buffersrc_add_frame_flags(frames, frame.value(), AV_BUFFERSRC_FLAG_KEEP_REF),
                                      "cannot map a frame onto the palette");
          !status)
        return status;
      if (auto written = write_mapped(mapping.value()["buffersink@out"]); !written) return written;
    }
    if (auto status = ffmpeg::check(av_buffersrc_add_frame(frames, nullptr), "cannot map a frame onto the palette");
        !status)
      return status;
    if (auto written = write_mapped(mapping.value()["buffersink@out"]); !written) return written;
    if (auto delayed = file_->set_muxer_option("final_delay", final_delay()); !delayed) return delayed;
    return file_->finish(stop);
  }

 private:
  Result<ffmpeg::Frame> make_palette() {
    if (auto status =
            ffmpeg::check(av_buffersrc_add_frame(histogram_["buffer@frames"], nullptr), "cannot make the palette");
        !status)
      return status.failure();
    ffmpeg::Frame palette(av_frame_alloc());
    if (!palette) return Error{"out of memory for the palette"};
    if (auto status = ffmpeg::check(av_buffersink_get_frame(histogram_["buffersink@out"], palette.get()),
                                    "cannot make the palette");
        !status)
      return status.failure();
    palette->pts = 0;
    return palette;
  }

  // The muxer gives the last frame the delay of the one before, and each delay
  // is the rounded time to the next frame: the last one's own delay keeps the
  // clip's length exact to the hundredth, so that it loops at its rate.
  std::int64_t final_delay() const {
    const AVRational frame = {1, settings_.fps}, hundredth = {1, 100};
    const std::int64_t frames = file_->frames_written();
    return av_rescale_q(frames, frame, hundredth) - av_rescale_q(frames - 1, frame, hundredth);
  }

  // Writes every frame the mapping has ready.
  Status write_mapped(AVFilterContext* sink) {
    ffmpeg::Frame mapped(av_frame_alloc());
    if (!mapped) return Error{"out of memory for a frame"};
    for (;;) {
      int got = av_buffersink_get_frame(sink, mapped.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return ok_status();
      if (auto status = ffmpeg::check(got, "cannot map a frame onto the palette"); !status) return status;
      auto written = file_->write(mapped.get());
      av_frame_unref(mapped.get());
      if (!written) return written;
    }
  }

  ExportSettings settings_;
  FrameConverter converter_;
  Spool spool_;
  Graph histogram_;
  std::unique_ptr<MediaFile> file_;
};

}  // namespace

Result<std::unique_ptr<Encoder>> open_gif(const ExportSettings& settings, const std::filesystem::path& path,
                                          const std::filesystem::path& spool_folder) {
  auto converter = FrameConverter::create(settings, AV_PIX_FMT_RGBA);
  if (!converter) return converter.failure();
  auto spool = Spool::create(spool_folder, frame_bytes(settings.width, settings.height));
  if (!spool) return spool.failure();
  auto histogram = Graph::build(source("frames", settings, settings.width, settings.height, AV_PIX_FMT_RGBA) +
                                ",palettegen=stats_mode=full:reserve_transparent=" + (settings.alpha ? "1" : "0") +
                                ",buffersink@out");
  if (!histogram) return histogram.failure();
  auto file = MediaFile::open(path, "gif", {{"loop", "0"}}, {"gif", AV_PIX_FMT_PAL8, {}}, nullptr, settings);
  if (!file) return file.failure();
  return std::unique_ptr<Encoder>(std::make_unique<GifEncoder>(settings, std::move(converter).value(),
                                                               std::move(spool).value(), std::move(histogram).value(),
                                                               std::move(file).value()));
}

}  // namespace torvane::exports

// Export encoding: N frames of 1920 × 1080 at 60 fps (GIF: 50, its most) in every format, through
// the export service as the page drives it (each frame sent after the last
// one's answer, converted from the page's layout on the worker), against
// FFmpeg's own command line encoding the same pictures from a raw file with
// the same encoder settings, the two taking turns RUNS times. The ratio of
// their medians is the figure, with the range of the ratios of each turn.
//
//   export_bench BASELINES [FRAMES] [RUNS]     (bench/ffmpeg_baselines.json; default 60: one second
//                                               of video; 3)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/frame.hpp"
#include "export/service.hpp"
#include "shell_test_support.hpp"
#include "synthetic_frames.hpp"

namespace fs = std::filesystem;
using torvane::exports::Format;
using torvane::exports::Quality;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 60;

// An encoding as the service makes it and FFmpeg's command line with the same settings
// (export/encoder.cpp, export/gif_encoder.cpp), as bench/ffmpeg_baselines.json lists them,
// which the whole-export benchmark reads too.
struct Baseline {
  std::string label;
  Format format;
  bool alpha;
  int fps;
  Quality quality;
  std::string ffmpeg_arguments;  // after the raw input; the output file is appended
  std::string output;
};

std::vector<Baseline> read_baselines(const fs::path& file) {
  std::ifstream in(file);
  const auto table = nlohmann::json::parse(in);
  std::vector<Baseline> baselines;
  for (const auto& entry : table) {
    baselines.push_back({entry.at("label"),
                         torvane::exports::parse_format(entry.at("format").get<std::string>()).value(),
                         entry.at("alpha"), entry.at("fps"),
                         torvane::exports::parse_quality(entry.at("quality").get<std::string>()).value(),
                         entry.at("ffmpeg"), entry.at("output")});
  }
  return baselines;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The service, on a main loop the bench pumps while it waits for each answer.
double export_with_service(const fs::path& folder, const Baseline& format,
                           const std::vector<std::vector<std::uint8_t>>& frames) {
  torvane::testing::ManualLoop loop;
  torvane::exports::ExportService service(folder, folder / "spool", loop.poster());
  auto wait = [&](torvane::testing::CapturedReply& captured) {
    if (!loop.run_until([&] { return captured.answer.has_value(); }) || !*captured.answer) {
      std::fprintf(stderr, "export failed: %s\n", captured.answer ? captured.answer->error().c_str() : "no answer");
      std::exit(1);
    }
  };
  // Each body is the page's to give, as a POST's is.
  std::vector<std::vector<std::uint8_t>> bodies = frames;
  const auto start = std::chrono::steady_clock::now();
  auto id = service.start({format.format, kWidth, kHeight, format.fps, format.alpha, format.quality}, "service");
  if (!id) {
    std::fprintf(stderr, "cannot start: %s\n", id.error().c_str());
    std::exit(1);
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    torvane::testing::CapturedReply answered;
    service.add_frame(std::to_string(id.value()) + "/" + std::to_string(i), std::move(bodies[i]), answered.reply());
    wait(answered);
  }
  torvane::testing::CapturedReply finished;
  service.finish(id.value(), finished.reply());
  wait(finished);
  return seconds_since(start);
}

double export_with_cli(const fs::path& folder, const fs::path& raw, const Baseline& format) {
  const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s " + std::to_string(kWidth) + "x" +
                              std::to_string(kHeight) + " -framerate " + std::to_string(format.fps) + " -i '" +
                              raw.string() + "' " + format.ffmpeg_arguments + " '" + (folder / format.output).string() +
                              "'";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", command.c_str());
    std::exit(1);
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: export_bench BASELINES [FRAMES] [RUNS]\n");
    return 2;
  }
  const auto baselines = read_baselines(argv[1]);
  const int count = argc > 2 ? std::atoi(argv[2]) : 60;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const fs::path folder = fs::temp_directory_path() / ("torvane-export-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);

  // The page's frames in memory; the same pictures, straight and top-down, in the raw file the CLI reads.
  const torvane::testing::FrameLayout layout{kWidth, kHeight};
  std::vector<std::vector<std::uint8_t>> frames;
  const fs::path raw = folder / "frames.rgba";
  {
    std::ofstream out(raw, std::ios::binary);
    std::vector<std::uint8_t> straight(torvane::exports::frame_bytes(kWidth, kHeight));
    for (int i = 0; i < count; ++i) {
      frames.push_back(torvane::testing::synthetic_frame(layout, i, count));
      torvane::exports::unpack_frame(frames.back(), kWidth, kHeight, true, straight.data(), kWidth * 4);
      out.write(reinterpret_cast<const char*>(straight.data()), static_cast<std::streamsize>(straight.size()));
    }
  }
  // Read once, so that the first run does not pay for the disk.
  std::system(("cat '" + raw.string() + "' > /dev/null").c_str());

  std::printf("%d frames of %d x %d, the median of %d turns\n\n", count, kWidth, kHeight, runs);
  std::printf(
      "| Format | Service | FFmpeg CLI | Ratio | Ratio of each turn | Service fps |\n|---|---|---|---|---|---|\n");
  for (const auto& format : baselines) {
    std::vector<double> ours, theirs, ratios;
    for (int run = 0; run < runs; ++run) {
      ours.push_back(export_with_service(folder, format, frames));
      theirs.push_back(export_with_cli(folder, raw, format));
      ratios.push_back(ours.back() / theirs.back());
    }
    const double service = median(ours), cli = median(theirs);
    const auto [least, most] = std::ranges::minmax(ratios);
    std::printf("| %s | %.2f s | %.2f s | %.2f | %.2f–%.2f | %.0f |\n", format.label.c_str(), service, cli,
                service / cli, least, most, count / service);
    std::fflush(stdout);
  }
  fs::remove_all(folder);
  return 0;
}

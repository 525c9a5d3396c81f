// The export service end to end below the shell: every format written from
// synthetic frames and read back with FFmpeg's own command-line tools, names
// and refusals, and the worker's queue, cancel and failure paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "export/encoder.hpp"
#include "export/frame.hpp"
#include "export/output.hpp"
#include "export/service.hpp"
#include "export/session.hpp"
#include "shell_test_support.hpp"
#include "synthetic_frames.hpp"

namespace torvane::exports {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CapturedReply;
using testing::FrameLayout;
using testing::ManualLoop;

// ---- Reading the files back with the real tools ----

std::string quoted(const fs::path& path) {
  std::string text = "'";
  for (char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// The command's standard output; its standard error goes to the test's.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[1 << 16];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  ::pclose(pipe);
  return output;
}

json probe(const fs::path& path) {
  return json::parse(run("ffprobe -v error -count_frames -show_streams -show_format -of json " + quoted(path)), nullptr,
                     false);
}

using Decoded = std::vector<std::vector<std::uint8_t>>;

// Every frame as straight RGBA, rows top-down. WebM alpha needs libvpx's decoder: FFmpeg's own drops it.
Decoded decode(const std::string& input, int width, int height, bool vp9_alpha) {
  std::string bytes = run(std::string("ffmpeg -v error ") + (vp9_alpha ? "-c:v libvpx-vp9 " : "") + "-i " + input +
                          " -fps_mode passthrough -f rawvideo -pix_fmt rgba -");
  const std::size_t size = static_cast<std::size_t>(width) * height * 4;
  Decoded frames;
  for (std::size_t at = 0; at + size <= bytes.size(); at += size)
    frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
  return frames;
}

// The mean of each channel over a rectangle.
std::array<double, 4> mean(const std::vector<std::uint8_t>& frame, int width, int x0, int y0, int w, int h) {
  std::array<double, 4> sum{};
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      for (int c = 0; c < 4; ++c) sum[c] += frame[(static_cast<std::size_t>(y) * width + x) * 4 + c];
  for (auto& s : sum) s /= static_cast<double>(w) * h;
  return sum;
}

double mean_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(a.size());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// ---- The service on a hand-pumped main loop ----

class ExportTest : public ::testing::Test {
 protected:
  ExportTest() {
    fs::remove_all(root);
    fs::create_directories(root);
    service.emplace(output, spool, loop.poster());
  }
  ~ExportTest() override {
    service.reset();
    fs::remove_all(root);
  }

  Result<json> wait(CapturedReply& captured) {
    if (!loop.run_until([&] { return captured.answer.has_value(); })) return Error{"no answer came"};
    return *captured.answer;
  }

  // Sends each frame after the last one's answer, as the page does.
  Status send_frames(std::int64_t id, const FrameLayout& layout, int first, int count, int cycle) {
    for (int i = first; i < first + count; ++i) {
      CapturedReply captured;
      service->add_frame(std::to_string(id) + "/" + std::to_string(i), testing::synthetic_frame(layout, i, cycle),
                         captured.reply());
      auto answer = wait(captured);
      if (!answer) return Error{answer.error()};
      if (answer.value() != json{{"frames", i + 1}}) return Error{"frame answered " + answer.value().dump()};
    }
    return ok_status();
  }

  Result<fs::path> export_clip(const ExportSettings& settings, const std::string& name, int frames) {
    auto id = service->start(settings, name);
    if (!id) return Error{id.error()};
    if (auto sent = send_frames(id.value(), {settings.width, settings.height}, 0, frames, frames); !sent)
      return Error{sent.error()};
    CapturedReply finished;
    service->finish(id.value(), finished.reply());
    auto answer = wait(finished);
    if (!answer) return Error{answer.error()};
    return fs::path(answer.value().get<std::string>());
  }

  std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The output folder while exports are written, each staging name without its random end:
  // nothing may have a name of its own before it is complete.
  std::vector<std::string> unfinished() {
    auto names = listing(output);
    for (auto& name : names)
      if (name.starts_with(".")) name.resize(name.rfind('-'));
    return names;
  }

  // One folder per test; a parameterised test's name holds "/", which would nest it in a folder left behind.
  static fs::path folder_for_test() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return fs::temp_directory_path() / ("torvane-export-" + std::to_string(::getpid()) + "-" + name);
  }

  const fs::path root = folder_for_test();
  const fs::path output = root / "Downloads";
  const fs::path spool = root / "cache";
  ManualLoop loop;
  std::optional<ExportService> service;
};

// ---- Every format, read back ----

struct FormatCase {
  const char* label;
  Format format;
  bool alpha;
  int width, height, fps, frames;
  std::string codec, pixel_format;  // as ffprobe names them
  double tolerance;                 // in colour levels, for what the codec may change
};

std::string case_name(const ::testing::TestParamInfo<FormatCase>& info) { return info.param.label; }
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.label; }

class ExportFormatTest : public ExportTest, public ::testing::WithParamInterface<FormatCase> {
 protected:
  // The decoded frames are the ones sent: as many, moving, transparent exactly where and when asked.
  void expect_frames(const FormatCase& c, const Decoded& frames) {
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(c.frames));
    for (std::size_t i = 1; i < frames.size(); ++i)
      EXPECT_GT(mean_difference(frames[i - 1], frames[i]), 1.0) << "frame " << i << " repeats the one before";

    const FrameLayout layout{c.width, c.height};
    const int inset = layout.patch() / 4, inner = layout.patch() - 2 * inset;
    auto near = [&](const std::array<double, 4>& seen, testing::Rgba expected, double tolerance, const char* what) {
      const int want[4] = {expected.r, expected.g, expected.b, expected.a};
      for (int channel = 0; channel < 4; ++channel)
        EXPECT_NEAR(seen[channel], want[channel], channel == 3 ? 3 : tolerance)
            << what << ", channel " << channel << " of frame 0";
    };
    const auto& first = frames.front();
    near(mean(first, c.width, layout.patch_x() + inset, layout.patch_y() + inset, inner, inner), testing::kPatchColour,
         c.tolerance, "the opaque patch");
    // Half transparent: straight colour with alpha where kept (GIF: opaque from half up); over black where not.
    auto half = testing::kHalfColour;
    if (!c.alpha)
      half = {(half.r * half.a + 127) / 255, (half.g * half.a + 127) / 255, (half.b * half.a + 127) / 255, 255};
    if (c.format == Format::gif) half.a = 255;
    near(mean(first, c.width, layout.half_x() + inset, layout.patch_y() + inset, inner, inner), half, c.tolerance,
         "the half transparent patch");
    const int corner = layout.corner() - 1;
    for (auto [x, y] : {std::pair{0, 0}, std::pair{c.width - corner, c.height - corner}}) {
      auto seen = mean(first, c.width, x, y, corner, corner);
      if (c.alpha)
        EXPECT_LE(seen[3], 2) << "a transparent corner at " << x << "," << y;
      else
        near(seen, {0, 0, 0, 255}, c.tolerance, "an opaque corner, black where nothing was drawn");
    }
  }
};

TEST_P(ExportFormatTest, WritesExactlyTheFramesSentAtTheSizeRateAndTransparencyAsked) {
  const FormatCase& c = GetParam();
  auto written = export_clip({c.format, c.width, c.height, c.fps, c.alpha}, "hero_run", c.frames);
  ASSERT_TRUE(written) << written.error();
  const fs::path path = written.value();
  EXPECT_EQ(path, output / ("hero_run" + std::string(file_extension(c.format))));

  if (c.format == Format::png_sequence) {
    std::vector<std::string> expected;
    for (int i = 0; i < c.frames; ++i)
      expected.push_back("hero_run_" + std::string(i < 10 ? "000" : "00") + std::to_string(i) + ".png");
    EXPECT_EQ(listing(path), expected);
  }
  const fs::path probed = c.format == Format::png_sequence ? path / "hero_run_0000.png" : path;
  const json streams = probe(probed).value("streams", json::array());
  ASSERT_EQ(streams.size(), 1u) << "not one video stream in " << probed;
  const json& stream = streams[0];
  EXPECT_EQ(stream.value("codec_name", ""), c.codec);
  EXPECT_EQ(stream.value("pix_fmt", ""), c.pixel_format);
  EXPECT_EQ(stream.value("width", 0), c.width);
  EXPECT_EQ(stream.value("height", 0), c.height);

  const std::string rate = std::to_string(c.fps) + "/1";
  switch (c.format) {
    case Format::webm:
      // FFmpeg names a VP9 stream yuv420p either way; the alpha plane is a Matroska side channel.
      EXPECT_EQ(stream["tags"].value("alpha_mode", "0"), c.alpha ? "1" : "0");
      [[fallthrough]];
    case Format::mp4:
    case Format::mov:
      EXPECT_EQ(stream.value("nb_read_frames", ""), std::to_string(c.frames));
      EXPECT_EQ(stream.value("avg_frame_rate", ""), rate);
      EXPECT_NEAR(std::stod(probe(path)["format"].value("duration", "0")), double(c.frames) / c.fps, 0.001);
      break;
    case Format::gif: {
      EXPECT_EQ(stream.value("nb_read_frames", ""), std::to_string(c.frames));
      // Delays are hundredths: the clip's length is exact to one, so that it loops at its rate.
      EXPECT_NEAR(std::stod(probe(path)["format"].value("duration", "0")), double(c.frames) / c.fps, 0.01);
      auto bytes = read_file(path);
      auto loop = bytes.find("NETSCAPE2.0");
      ASSERT_NE(loop, std::string::npos) << "no loop extension";
      EXPECT_EQ(bytes.substr(loop + 11, 4), std::string("\x03\x01\x00\x00", 4)) << "not looping forever";
      break;
    }
    case Format::apng: {
      // Frame control chunks: one a frame, each lasting 1/fps (FFmpeg stores it in 1/100000 s), looping forever.
      auto bytes = read_file(path);
      auto control = bytes.find("acTL");
      ASSERT_NE(control, std::string::npos);
      EXPECT_EQ(big_endian(bytes, control + 4), static_cast<std::uint32_t>(c.frames));
      EXPECT_EQ(big_endian(bytes, control + 8), 0u) << "not looping forever";
      int frames = 0;
      for (auto at = bytes.find("fcTL"); at != std::string::npos; at = bytes.find("fcTL", at + 4), ++frames) {
        double delay = double(big_endian(bytes, at + 24) >> 16) / (big_endian(bytes, at + 24) & 0xffff);
        EXPECT_NEAR(delay, 1.0 / c.fps, 1e-5) << "frame " << frames;
      }
      EXPECT_EQ(frames, c.frames);
      break;
    }
    case Format::png_sequence:
      break;
  }

  const std::string input = c.format == Format::png_sequence ? quoted(path / "hero_run_%04d.png") : quoted(path);
  expect_frames(c, decode(input, c.width, c.height, c.format == Format::webm && c.alpha));
}

// Odd sizes where the codec allows them; MP4's refusal of them is below.
INSTANTIATE_TEST_SUITE_P(
    Formats, ExportFormatTest,
    ::testing::Values(FormatCase{"WebmAlpha", Format::webm, true, 320, 240, 30, 24, "vp9", "yuv420p", 6},
                      FormatCase{"WebmOpaqueOdd", Format::webm, false, 321, 241, 60, 24, "vp9", "yuv420p", 6},
                      FormatCase{"Mp4", Format::mp4, false, 320, 240, 60, 24, "h264", "yuv420p", 6},
                      FormatCase{"MovAlpha", Format::mov, true, 320, 240, 24, 24, "prores", "yuva444p12le", 2},
                      FormatCase{"MovOpaqueOdd", Format::mov, false, 321, 241, 30, 24, "prores", "yuv444p12le", 2},
                      FormatCase{"GifAlpha", Format::gif, true, 320, 240, 30, 24, "gif", "bgra", 3},
                      FormatCase{"GifOpaqueOdd", Format::gif, false, 321, 241, 50, 24, "gif", "bgra", 3},
                      FormatCase{"ApngAlpha", Format::apng, true, 320, 240, 30, 24, "apng", "rgba", 1},
                      FormatCase{"ApngOpaqueOdd", Format::apng, false, 321, 241, 60, 24, "apng", "rgb24", 1},
                      FormatCase{"PngAlpha", Format::png_sequence, true, 320, 240, 30, 24, "png", "rgba", 1},
                      FormatCase{"PngOpaqueOdd", Format::png_sequence, false, 321, 241, 24, 12, "png", "rgb24", 1}),
    case_name);

// Larger than any screen, a model's original size.
INSTANTIATE_TEST_SUITE_P(
    Large, ExportFormatTest,
    ::testing::Values(FormatCase{"Webm", Format::webm, true, 2400, 4500, 30, 2, "vp9", "yuv420p", 6},
                      FormatCase{"Mp4", Format::mp4, false, 2400, 4500, 30, 2, "h264", "yuv420p", 6},
                      FormatCase{"Mov", Format::mov, true, 2400, 4500, 30, 2, "prores", "yuva444p12le", 2},
                      FormatCase{"Gif", Format::gif, true, 2400, 4500, 30, 2, "gif", "bgra", 3},
                      FormatCase{"Apng", Format::apng, true, 2400, 4500, 30, 2, "apng", "rgba", 1},
                      FormatCase{"Png", Format::png_sequence, true, 2400, 4500, 30, 2, "png", "rgba", 1}),
    case_name);

// A pose held for a few frames stays that many frames: no encoder or muxer may fold repeats.
TEST_F(ExportTest, HeldFramesAreKept) {
  const FrameLayout layout{64, 48};
  for (auto format : {Format::webm, Format::mp4, Format::mov, Format::gif, Format::apng, Format::png_sequence}) {
    SCOPED_TRACE(std::string(file_extension(format)));
    auto id = service->start({format, 64, 48, 30, format != Format::mp4}, "held");
    ASSERT_TRUE(id);
    const int pictures[] = {0, 0, 0, 1, 2};
    for (int frame = 0; frame < 5; ++frame) {
      CapturedReply answered;
      service->add_frame(std::to_string(id.value()) + "/" + std::to_string(frame),
                         testing::synthetic_frame(layout, pictures[frame], 5), answered.reply());
      ASSERT_TRUE(wait(answered));
    }
    CapturedReply finished;
    service->finish(id.value(), finished.reply());
    auto path = wait(finished);
    ASSERT_TRUE(path) << path.error();
    const fs::path written = path.value().get<std::string>();
    const std::string input = format == Format::png_sequence ? quoted(written / "held_%04d.png") : quoted(written);
    EXPECT_EQ(decode(input, 64, 48, format == Format::webm).size(), 5u);
  }
}

// The quality asked for reaches the encoder: VP9's best is another, smaller encoding of the same frames.
TEST_F(ExportTest, TheBestVp9EncodingIsAnotherOneThanThePreview) {
  std::vector<std::string> files;
  for (auto quality : {Quality::preview, Quality::best}) {
    ExportSettings settings{Format::webm, 320, 240, 30, true};
    settings.quality = quality;
    auto written = export_clip(settings, "hero_run", 12);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(decode(quoted(written.value()), 320, 240, true).size(), 12u);
    files.push_back(read_file(written.value()));
  }
  EXPECT_NE(files[0], files[1]);
  EXPECT_LT(files[1].size(), files[0].size());
}

// ---- What is refused, and the names files get ----

TEST_F(ExportTest, RefusesWhatTheFormatsCannotHoldWithItsMessageAndWritesNothing) {
  CommandDispatcher dispatcher;
  register_export_commands(dispatcher, *service);
  auto args = [](const char* format, json width, int height, int fps, bool alpha, const char* name = "hero_run",
                 const char* quality = "preview") {
    return json{{"format", format}, {"width", width}, {"height", height}, {"fps", fps},
                {"alpha", alpha},   {"sound", 0},     {"name", name},     {"quality", quality}};
  };
  const std::vector<std::pair<json, std::string>> refused = {
      {args("avi", 320, 240, 30, false), "unknown export format \"avi\" (webm, mp4, mov, gif, apng or png)"},
      {args("webm", 8193, 100, 30, true), "the export size 8193 × 100 is too large: at most 8192 pixels a side"},
      {args("png", 100, 9000, 30, true), "the export size 100 × 9000 is too large: at most 8192 pixels a side"},
      {args("webm", 100, 0, 30, true), "the export size 100 × 0 has no pixels"},
      {args("mov", 100, 100, 0, true), "the frame rate 0 is out of range: 1 to 120 frames per second"},
      {args("mov", 100, 100, 121, true), "the frame rate 121 is out of range: 1 to 120 frames per second"},
      {args("gif", 100, 100, 60, true),
       "GIF holds at most 50 frames per second: its frame delays are whole hundredths of a second"},
      {args("mp4", 320, 240, 30, true),
       "MP4 (H.264) has no transparency: give the export a background, or choose WebM or MOV"},
      {args("mp4", 321, 240, 30, false), "MP4 (H.264) needs an even width and height, not 321 × 240"},
      {args("webm", 320.5, 240, 30, false), "command export_start: argument width must be a whole number"},
      {args("webm", 320, 240, 30, false, ""), "the export needs a name"},
      {args("webm", 320, 240, 30, false, "hero_run", "fast"), "unknown export quality \"fast\" (preview or best)"},
  };
  for (const auto& [call, message] : refused) {
    CapturedReply captured;
    dispatcher.dispatch("export_start", call, captured.reply());
    ASSERT_TRUE(captured.answer && !*captured.answer) << call.dump();
    EXPECT_EQ(captured.answer->error(), message);
  }
  EXPECT_TRUE(!fs::exists(output) || fs::is_empty(output));
  EXPECT_TRUE(!fs::exists(spool) || fs::is_empty(spool));

  // The limits themselves are allowed.
  for (const json& call : {args("webm", 8192, 16, 120, true), args("gif", 16, 8192, 50, true)}) {
    CapturedReply started;
    dispatcher.dispatch("export_start", call, started.reply());
    ASSERT_TRUE(started.answer && *started.answer) << call.dump() << ": " << started.answer->error();
    CapturedReply cancelled;
    dispatcher.dispatch("export_cancel", started.answer->value(), cancelled.reply());
    ASSERT_TRUE(wait(cancelled));
  }
}

TEST(ExportNamesTest, CharactersAFileNameCannotHoldBecomeUnderscores) {
  const std::string long_accents = [] {
    std::string text;
    for (int i = 0; i < 150; ++i) text += "é";
    return text;
  }();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"hero_run", "hero_run"},
      {"walk/left\\back", "walk_left_back"},
      {"Scene: idle?*<>|\"", "Scene_ idle______"},
      {"tab\there\x01\x7f", "tab_here__"},
      {std::string("nul\0in", 6), "nul_in"},
      {".", "_"},
      {"..", "__"},
      {".hidden_idle", ".hidden_idle"},
      {"走る_ループ", "走る_ループ"},
      // 300 bytes of two-byte characters: cut to 200, between characters.
      {long_accents, long_accents.substr(0, 200)},
      {std::string(199, 'a') + "é", std::string(199, 'a')},
      {"", ""},
  };
  for (const auto& [base, expected] : cases) EXPECT_EQ(safe_file_name(base), expected) << base;
}

TEST_F(ExportTest, AnExistingNameGetsANumberAndNothingIsReplaced) {
  fs::create_directories(output / "hero_run");
  std::ofstream(output / "hero_run.webm") << "keep";
  const FrameLayout tiny{16, 16};

  auto webm = export_clip({Format::webm, 16, 16, 30, true}, "hero_run", 2);
  ASSERT_TRUE(webm) << webm.error();
  EXPECT_EQ(webm.value(), output / "hero_run (1).webm");
  EXPECT_EQ(read_file(output / "hero_run.webm"), "keep");

  auto sequence = export_clip({Format::png_sequence, 16, 16, 30, true}, "hero_run", 1);
  ASSERT_TRUE(sequence) << sequence.error();
  EXPECT_EQ(sequence.value(), output / "hero_run (1)");
  EXPECT_EQ(listing(sequence.value()), std::vector<std::string>{"hero_run (1)_0000.png"});
  EXPECT_TRUE(fs::is_empty(output / "hero_run"));

  // Two exports open at once never share a name: each takes the first free one as it finishes.
  auto first = service->start({Format::mov, 16, 16, 30, true}, "hero/run");
  auto second = service->start({Format::mov, 16, 16, 30, true}, "hero/run");
  ASSERT_TRUE(first && second);
  for (auto id : {first.value(), second.value()}) ASSERT_TRUE(send_frames(id, tiny, 0, 1, 1));
  std::vector<std::string> paths;
  for (auto id : {second.value(), first.value()}) {
    CapturedReply finished;
    service->finish(id, finished.reply());
    auto answer = wait(finished);
    ASSERT_TRUE(answer) << answer.error();
    paths.push_back(answer.value().get<std::string>());
  }
  EXPECT_EQ(paths,
            (std::vector<std::string>{(output / "hero_run.mov").string(), (output / "hero_run (1).mov").string()}));
}

// Another program may take the name while the export is written: the export takes the next
// one, and a PNG sequence's frames follow their folder's name.
TEST_F(ExportTest, ANameTakenWhileTheExportIsWrittenIsPassedOver) {
  struct Case {
    Format format;
    std::string taken, written;
    std::vector<std::string> frames;
  };
  for (const auto& c :
       std::vector<Case>{{Format::apng, "idle.png", "idle (1).png", {}},
                         {Format::png_sequence, "idle", "idle (1)", {"idle (1)_0000.png", "idle (1)_0001.png"}}}) {
    SCOPED_TRACE(c.written);
    fs::remove_all(output);
    auto id = service->start({c.format, 16, 16, 30, true}, "idle");
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(send_frames(id.value(), {16, 16}, 0, 2, 2));
    std::ofstream(output / c.taken) << "theirs";
    CapturedReply finished;
    service->finish(id.value(), finished.reply());
    auto answer = wait(finished);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer.value(), json((output / c.written).string()));
    EXPECT_EQ(read_file(output / c.taken), "theirs");
    auto both = std::vector<std::string>{c.taken, c.written};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(listing(output), both);
    if (c.format == Format::png_sequence) {
      EXPECT_EQ(listing(output / c.written), c.frames);
    }
  }
}

// ---- Sound ----

// A clip's sound track as the page sends it: interleaved 32-bit floats at kSoundRate, a tone
// of 440 Hz from `from` to `to` seconds (the same on every channel) and silence elsewhere.
std::vector<std::uint8_t> tone_track(int channels, double seconds, double from, double to) {
  const auto samples = static_cast<std::size_t>(seconds * kSoundRate);
  std::vector<float> track(samples * channels);
  for (std::size_t i = 0; i < samples; ++i) {
    const double time = double(i) / kSoundRate;
    const float value = time >= from && time < to ? float(0.5 * std::sin(2 * M_PI * 440 * time)) : 0.0f;
    for (int channel = 0; channel < channels; ++channel) track[i * channels + channel] = value;
  }
  std::vector<std::uint8_t> bytes(track.size() * sizeof(float));
  std::memcpy(bytes.data(), track.data(), bytes.size());
  return bytes;
}

// The root mean square of a mono float track from `from` to `to` seconds.
double loudness(const std::string& track, double from, double to) {
  const std::size_t count = track.size() / sizeof(float);
  const auto first = std::min(count, static_cast<std::size_t>(from * kSoundRate));
  const auto last = std::min(count, static_cast<std::size_t>(to * kSoundRate));
  double sum = 0;
  for (std::size_t i = first; i < last; ++i) {
    float value;
    std::memcpy(&value, track.data() + i * sizeof(float), sizeof value);
    sum += double(value) * value;
  }
  return last > first ? std::sqrt(sum / double(last - first)) : 0;
}

struct SoundCase {
  const char* label;
  Format format;
  int channels;
  std::string codec;  // as ffprobe names it
};

void PrintTo(const SoundCase& c, std::ostream* out) { *out << c.label; }

// A stream's length in seconds as ffprobe reads it: Matroska keeps it in a tag, "00:00:01.500000000".
double stream_seconds(const json& stream) {
  if (stream.contains("duration")) return std::stod(stream.value("duration", "0"));
  const std::string tag = stream.value("tags", json::object()).value("DURATION", "0:0:0");
  const auto colon = tag.find(':'), second = tag.rfind(':');
  return std::stod(tag.substr(0, colon)) * 3600 + std::stod(tag.substr(colon + 1, second - colon - 1)) * 60 +
         std::stod(tag.substr(second + 1));
}

class ExportSoundTest : public ExportTest, public ::testing::WithParamInterface<SoundCase> {};

// The track is as long as the clip and in step with its frames: the tone is heard where it was
// put, to a codec frame or so, whatever the codec's own delay.
TEST_P(ExportSoundTest, HoldsTheSoundSentInStepWithTheFrames) {
  const SoundCase& c = GetParam();
  const int fps = 30, frames = 45;  // 1.5 s
  auto id = service->start({c.format, 64, 48, fps, false, Quality::preview, c.channels}, "hero_talk");
  ASSERT_TRUE(id) << id.error();
  const auto track = tone_track(c.channels, 1.5, 0.5, 1.0);
  // In two parts, the first ending inside a codec's frame.
  const std::size_t split = 1001 * sizeof(float) * c.channels;
  for (auto [from, to] : {std::pair{std::size_t{0}, split}, std::pair{split, track.size()}}) {
    CapturedReply captured;
    service->add_frame(
        std::to_string(id.value()) + "/sound",
        std::vector<std::uint8_t>(track.begin() + std::ptrdiff_t(from), track.begin() + std::ptrdiff_t(to)),
        captured.reply());
    auto answer = wait(captured);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer.value(), json({{"samples", to / (sizeof(float) * c.channels)}}));
  }
  ASSERT_TRUE(send_frames(id.value(), {64, 48}, 0, frames, frames));
  CapturedReply finished;
  service->finish(id.value(), finished.reply());
  auto path = wait(finished);
  ASSERT_TRUE(path) << path.error();

  const fs::path written = path.value().get<std::string>();
  const json probed = probe(written);
  const json streams = probed.value("streams", json::array());
  ASSERT_EQ(streams.size(), 2u) << probed.dump();
  const auto sound = std::find_if(streams.begin(), streams.end(),
                                  [](const json& stream) { return stream.value("codec_type", "") == "audio"; });
  ASSERT_NE(sound, streams.end());
  EXPECT_EQ(sound->value("codec_name", ""), c.codec);
  EXPECT_EQ(sound->value("channels", 0), c.channels);
  EXPECT_EQ(sound->value("sample_rate", ""), std::to_string(kSoundRate));
  const auto video = std::find_if(streams.begin(), streams.end(),
                                  [](const json& stream) { return stream.value("codec_type", "") == "video"; });
  ASSERT_NE(video, streams.end());
  EXPECT_EQ(video->value("nb_read_frames", ""), std::to_string(frames));
  EXPECT_NEAR(stream_seconds(*sound), 1.5, 0.025);

  const std::string heard = run("ffmpeg -v error -i " + quoted(written) + " -map 0:a -ac 1 -ar 48000 -f f32le -");
  EXPECT_NEAR(double(heard.size()) / sizeof(float) / kSoundRate, 1.5, 0.025);
  EXPECT_LT(loudness(heard, 0.0, 0.47), 0.02) << "silence before the tone";
  EXPECT_GT(loudness(heard, 0.53, 0.97), 0.3) << "the tone where it was put";
  EXPECT_LT(loudness(heard, 1.03, 1.5), 0.02) << "silence after the tone";
}

INSTANTIATE_TEST_SUITE_P(Formats, ExportSoundTest,
                         ::testing::Values(SoundCase{"WebmStereo", Format::webm, 2, "opus"},
                                           SoundCase{"WebmMono", Format::webm, 1, "opus"},
                                           SoundCase{"Mp4Stereo", Format::mp4, 2, "aac"},
                                           SoundCase{"MovMono", Format::mov, 1, "aac"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ExportTest, RefusesSoundWhereTheFormatHoldsNoneAndOutOfItsPlace) {
  CommandDispatcher dispatcher;
  register_export_commands(dispatcher, *service);
  auto start = [&](const char* format, int sound) {
    CapturedReply captured;
    dispatcher.dispatch("export_start",
                        json{{"format", format},
                             {"width", 32},
                             {"height", 32},
                             {"fps", 30},
                             {"alpha", false},
                             {"sound", sound},
                             {"name", "hero_talk"},
                             {"quality", "preview"}},
                        captured.reply());
    return *captured.answer;
  };
  for (auto [format, sound, message] : std::vector<std::tuple<const char*, int, std::string>>{
           {"gif", 1, "a GIF export holds no sound"},
           {"apng", 2, "a PNG export holds no sound"},
           {"png", 1, "a PNG export holds no sound"},
           {"webm", 3, "a sound of 3 channels: the export takes 1 or 2"},
           {"mp4", -1, "a sound of -1 channels: the export takes 1 or 2"},
       }) {
    auto refused = start(format, sound);
    ASSERT_FALSE(refused) << format;
    EXPECT_EQ(refused.error(), message);
  }
  EXPECT_TRUE(!fs::exists(output) || fs::is_empty(output));

  auto answer = [&](const std::string& target, std::size_t bytes) {
    CapturedReply captured;
    service->add_frame(target, std::vector<std::uint8_t>(bytes), captured.reply());
    EXPECT_TRUE(captured.answer) << "not answered at once";
    return *captured.answer ? captured.answer->value().dump() : captured.answer->error();
  };
  auto silent = start("webm", 0);
  ASSERT_TRUE(silent);
  const std::string without = std::to_string(silent.value()["id"].get<std::int64_t>());
  EXPECT_EQ(answer(without + "/sound", 8), "the export was started without sound");

  auto stereo = start("webm", 2);
  ASSERT_TRUE(stereo) << stereo.error();
  const std::string with = std::to_string(stereo.value()["id"].get<std::int64_t>());
  const std::string part = "a part of the sound is a whole number of 8-byte samples, at most 4194304 bytes, not ";
  EXPECT_EQ(answer(with + "/sound", 12), part + "12");
  EXPECT_EQ(answer(with + "/sound", 0), part + "0");
  const Status large = service->accepts_frame(with + "/sound", kMaxSoundPartBytes + 8);
  EXPECT_EQ(large ? "" : large.error(), part + std::to_string(kMaxSoundPartBytes + 8));
  EXPECT_TRUE(service->accepts_frame(with + "/sound", kMaxSoundPartBytes));
  EXPECT_EQ(answer(with + "/sound", 16), R"({"samples":2})");
  EXPECT_EQ(answer(with + "/0", frame_bytes(32, 32)), R"({"frames":1})");
  EXPECT_EQ(answer(with + "/sound", 16), "the sound came after frame 0: it goes before the first frame");
  for (const auto& id : {without, with}) {
    CapturedReply cancelled;
    service->cancel(std::stoll(id), cancelled.reply());
    ASSERT_TRUE(wait(cancelled));
  }
}

// ---- Cancel, misuse, and the worker's queue ----

TEST_F(ExportTest, CancelDeletesWhatEveryFormatHadWritten) {
  const FrameLayout layout{64, 48};
  for (auto format : {Format::webm, Format::mp4, Format::mov, Format::gif, Format::apng, Format::png_sequence}) {
    SCOPED_TRACE(std::string(file_extension(format)));
    auto id = service->start({format, 64, 48, 30, format != Format::mp4}, "hero_run");
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(send_frames(id.value(), layout, 0, 5, 10));
    EXPECT_EQ(unfinished(), std::vector<std::string>{".hero_run" + std::string(file_extension(format)) + ".part"});
    // The GIF's spool has no name from the start.
    EXPECT_TRUE(!fs::exists(spool) || fs::is_empty(spool));

    CapturedReply cancelled;
    service->cancel(id.value(), cancelled.reply());
    auto answer = wait(cancelled);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer.value(), json(nullptr));
    EXPECT_TRUE(fs::is_empty(output)) << listing(output).front();

    CapturedReply late;
    service->add_frame(std::to_string(id.value()) + "/5", testing::synthetic_frame(layout, 5, 10), late.reply());
    ASSERT_TRUE(late.answer && !*late.answer);
    EXPECT_EQ(late.answer->error(), "no export " + std::to_string(id.value()) + " is open");
    CapturedReply again;
    service->cancel(id.value(), again.reply());
    ASSERT_TRUE(again.answer && *again.answer) << "cancelling twice is no error";
  }
}

TEST_F(ExportTest, ClosingThePageOrTheProgramDeletesUnfinishedExports) {
  const FrameLayout layout{64, 48};
  auto page = service->start({Format::gif, 64, 48, 30, true}, "page");
  ASSERT_TRUE(page);
  ASSERT_TRUE(send_frames(page.value(), layout, 0, 3, 3));
  ASSERT_EQ(unfinished(), std::vector<std::string>{".page.gif.part"});
  service->cancel_all();  // the page reloads
  ASSERT_TRUE(loop.run_until([&] { return fs::is_empty(output); }));

  auto program = service->start({Format::mov, 64, 48, 30, true}, "program");
  ASSERT_TRUE(program);
  ASSERT_TRUE(send_frames(program.value(), layout, 0, 3, 3));
  service.reset();  // the program ends
  EXPECT_TRUE(fs::is_empty(output)) << listing(output).front();
}

TEST_F(ExportTest, RefusesFramesOfAnotherSizeOrOutOfOrderUnknownExportsAndAFinishWithoutFrames) {
  auto id = service->start({Format::webm, 32, 32, 30, true}, "hero_run");
  ASSERT_TRUE(id);
  const std::string export_id = std::to_string(id.value());
  const std::vector<std::uint8_t> frame(frame_bytes(32, 32));
  auto answer = [&](auto call) {
    CapturedReply captured;
    call(captured.reply());
    EXPECT_TRUE(captured.answer) << "not answered at once";
    if (!captured.answer) return std::string("no answer");
    return *captured.answer ? captured.answer->value().dump() : captured.answer->error();
  };
  EXPECT_EQ(answer([&](Reply r) { service->finish(id.value(), r); }), "the export has no frames to write");
  EXPECT_EQ(answer([&](Reply r) { service->add_frame(export_id + "/0", std::vector<std::uint8_t>(10), r); }),
            "a frame of 32 × 32 is 4096 bytes of RGBA, not 10");
  EXPECT_EQ(answer([&](Reply r) { service->add_frame(export_id + "/1", frame, r); }),
            "frame 1 came where frame 0 was due: frames go in order, each once");
  EXPECT_EQ(answer([&](Reply r) { service->add_frame(export_id + "/0", frame, r); }), R"({"frames":1})");
  EXPECT_EQ(answer([&](Reply r) { service->add_frame(export_id + "/0", frame, r); }),
            "frame 0 came where frame 1 was due: frames go in order, each once");
  EXPECT_EQ(answer([&](Reply r) { service->add_frame("99/0", frame, r); }), "no export 99 is open");
  EXPECT_EQ(answer([&](Reply r) { service->finish(99, r); }), "no export 99 is open");
  for (std::string target : {export_id, export_id + "/", export_id + "/-1", export_id + "/1/2", std::string("x/0")})
    EXPECT_EQ(answer([&](Reply r) { service->add_frame(target, frame, r); }),
              "not an export frame: /@export/" + target + " (it is /@export/<id>/<frame>)");
}

// Asked with the length a request declares, before its body is read: the same refusals.
TEST_F(ExportTest, TellsWhetherItTakesAFrameOfALengthBeforeAnyOfItIsRead) {
  auto id = service->start({Format::webm, 32, 32, 30, true}, "hero_run");
  ASSERT_TRUE(id);
  const std::string target = std::to_string(id.value()) + "/0";
  struct Case {
    std::string target;
    std::size_t bytes;
    std::string refusal;  // "" when taken
  };
  for (const auto& c : std::vector<Case>{
           {target, frame_bytes(32, 32), ""},
           {target, std::size_t{1} << 30, "a frame of 32 × 32 is 4096 bytes of RGBA, not 1073741824"},
           {target, 0, "a frame of 32 × 32 is 4096 bytes of RGBA, not 0"},
           {"99/0", frame_bytes(32, 32), "no export 99 is open"},
           {"x/0", frame_bytes(32, 32), "not an export frame: /@export/x/0 (it is /@export/<id>/<frame>)"},
       }) {
    const Status accepted = service->accepts_frame(c.target, c.bytes);
    EXPECT_EQ(accepted ? "" : accepted.error(), c.refusal) << c.target << " " << c.bytes;
  }
}

// An encoder that takes each frame only when the test lets it, and can fail one.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int allowed = 0, entered = 0, taken = 0;
  int failing = 0;  // the frame whose add fails; 0: none

  void allow(int frames) {
    std::lock_guard lock(mutex);
    allowed += frames;
    changed.notify_all();
  }
  void wait_entered(int frames) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered >= frames; });
  }
};

class GatedEncoder final : public Encoder {
 public:
  explicit GatedEncoder(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  Status add(std::span<const std::uint8_t>) override {
    std::unique_lock lock(gate_->mutex);
    ++gate_->entered;
    gate_->changed.notify_all();
    gate_->changed.wait(lock, [&] { return gate_->allowed > gate_->taken; });
    if (++gate_->taken == gate_->failing) return Error{"No space left on device"};
    return ok_status();
  }
  Status finish(std::stop_token) override { return ok_status(); }

 private:
  std::shared_ptr<Gate> gate_;
};

class ExportSessionTest : public ExportTest {
 protected:
  ~ExportSessionTest() override { gate->allow(1000); }

  // Frames 1 to 5 are answered at once: the encoder holds the first, four wait in the queue.
  void fill_queue() {
    for (int frame = 1; frame <= 5; ++frame) {
      CapturedReply captured;
      session.add_frame(frame - 1, std::vector<std::uint8_t>(frame_bytes(4, 4)), captured.reply());
      ASSERT_TRUE(captured.answer && *captured.answer) << "frame " << frame << " waited";
      EXPECT_EQ(captured.answer->value(), (json{{"frames", frame}}));
      if (frame == 1) gate->wait_entered(1);
    }
  }

  StagedOutput staged = StagedOutput::create(output, "hero_run", ".webm", false).value();
  const fs::path file = output / "hero_run.webm";
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  ExportSession session{
      {Format::webm, 4, 4, 30, true}, std::move(staged), std::make_unique<GatedEncoder>(gate), loop.poster()};
};

TEST_F(ExportSessionTest, AFullQueueHoldsTheAnswerUntilTheEncoderTakesAFrame) {
  fill_queue();
  CapturedReply sixth;
  session.add_frame(5, std::vector<std::uint8_t>(frame_bytes(4, 4)), sixth.reply());
  loop.run_pending();
  EXPECT_FALSE(sixth.answer) << "answered while the queue was full";

  gate->allow(1);
  ASSERT_TRUE(wait(sixth));
  EXPECT_EQ(sixth.answer->value(), (json{{"frames", 6}}));

  gate->allow(1000);
  CapturedReply finished;
  session.finish(finished.reply());
  auto answer = wait(finished);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer.value(), json(file.string()));
  EXPECT_EQ(listing(output), std::vector<std::string>{"hero_run.webm"});
  EXPECT_TRUE(session.closed());
}

TEST_F(ExportSessionTest, AFailureAnswersEverythingWaitingAndEverythingAfterAndDeletesTheOutput) {
  gate->failing = 1;
  fill_queue();
  CapturedReply sixth;
  session.add_frame(5, std::vector<std::uint8_t>(frame_bytes(4, 4)), sixth.reply());
  gate->allow(1000);
  auto waited = wait(sixth);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), "No space left on device");
  EXPECT_TRUE(fs::is_empty(output)) << listing(output).front();

  CapturedReply later, finished;
  session.add_frame(6, std::vector<std::uint8_t>(frame_bytes(4, 4)), later.reply());
  ASSERT_TRUE(later.answer && !*later.answer);
  EXPECT_EQ(later.answer->error(), "No space left on device");
  EXPECT_FALSE(session.closed()) << "closed before a finish or cancel heard the failure";
  session.finish(finished.reply());
  ASSERT_TRUE(finished.answer && !*finished.answer);
  EXPECT_EQ(finished.answer->error(), "No space left on device");
  EXPECT_TRUE(session.closed());
}

TEST_F(ExportSessionTest, CancelAnswersAWaitingFinishWithCancelled) {
  fill_queue();
  CapturedReply finished, cancelled;
  session.finish(finished.reply());
  session.cancel(cancelled.reply());
  gate->allow(1);
  ASSERT_TRUE(loop.run_until([&] { return finished.answer && cancelled.answer; }));
  ASSERT_FALSE(*finished.answer);
  EXPECT_EQ(finished.answer->error(), "Cancelled");
  EXPECT_EQ(finished.answer->failure().kind, ErrorKind::cancelled);
  EXPECT_EQ(cancelled.answer->value(), json(nullptr));
  EXPECT_TRUE(fs::is_empty(output)) << listing(output).front();
  EXPECT_EQ(gate->taken, 1) << "frames encoded after the cancel";
}

}  // namespace
}  // namespace torvane::exports

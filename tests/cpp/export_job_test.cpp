#include "export/job.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell_test_support.hpp"

namespace torvane {
namespace {

using nlohmann::json;

// Gives a braced list of literals a vector to live in during the call.
Result<ExportJob> parse(std::vector<std::string_view> args) { return parse_export_job(args); }

TEST(ExportJobTest, DefaultsAreEveryScenesFirstAnimationAsTransparentWebmAt30FpsInTheCurrentFolder) {
  auto job = parse({"--export", "models"});
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(to_json(job.value()), (json{{"path", std::filesystem::absolute("models").string()},
                                        {"format", "webm"},
                                        {"quality", "preview"},
                                        {"fps", 30},
                                        {"background", "transparent"},
                                        {"animation", ""},
                                        {"allAnimations", false},
                                        {"scene", ""},
                                        {"scale", 1.0}}));
  EXPECT_TRUE(std::filesystem::equivalent(job.value().out, std::filesystem::current_path()));
}

TEST(ExportJobTest, TakesEveryOptionInAnyOrder) {
  auto job = parse({"--fps", "60", "--size", "1920x1080", "--export", "a.zip", "--out", "clips/", "--format", "mov",
                    "--background", "#A0b1C2", "--all-animations", "--scene", "hero/hero", "--quality", "best"});
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(to_json(job.value()), (json{{"path", std::filesystem::absolute("a.zip").string()},
                                        {"format", "mov"},
                                        {"quality", "best"},
                                        {"fps", 60},
                                        {"background", "#a0b1c2"},
                                        {"animation", ""},
                                        {"allAnimations", true},
                                        {"scene", "hero/hero"},
                                        {"width", 1920},
                                        {"height", 1080}}));
  EXPECT_EQ(job.value().out, std::filesystem::absolute("clips/").lexically_normal());
  EXPECT_EQ(to_json(parse({"--export", "m", "--scale", "0.5", "--animation", "run"}).value())["scale"], 0.5);
}

TEST(ExportJobTest, Mp4WithoutABackgroundIsDrawnOverBlack) {
  // The default background depends on the format. Black is filled in only when none was given;
  // asking for transparent with MP4 is an error, as the refusals below show.
  EXPECT_EQ(parse({"--export", "m", "--format", "mp4"}).value().background, "#000000");
  EXPECT_EQ(parse({"--export", "m", "--format", "mp4", "--background", "#ffffff"}).value().background, "#ffffff");
}

TEST(ExportJobTest, RefusesWhatCannotBeExportedBeforeAnyWindowOpens) {
  struct Case {
    std::vector<std::string_view> args;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {{}, "--export needs a PATH"},
           {{"--export", "a", "--export", "b"}, "--export takes one PATH"},
           {{"--export", "a", "b"}, "--export takes one PATH, and b is another"},
           {{"--export", "a", "--fps"}, "--fps needs a value"},
           {{"--export", "a", "--fast"}, "--fast needs a value"},
           {{"--export", "a", "--fast", "1"}, "unknown option --fast"},
           {{"--export", "a", "--fps", "2.5"}, "--fps takes a whole number of frames per second, not \"2.5\""},
           {{"--export", "a", "--fps", "121"}, "the frame rate 121 is out of range: 1 to 120 frames per second"},
           {{"--export", "a", "--fps", "60", "--format", "gif"},
            "GIF holds at most 50 frames per second: its frame delays are whole hundredths of a second"},
           {{"--export", "a", "--format", "avi"}, "unknown export format \"avi\" (webm, mp4, mov, gif, apng or png)"},
           {{"--export", "a", "--quality", "fast"}, "unknown export quality \"fast\" (preview or best)"},
           {{"--export", "a", "--format", "mp4", "--background", "transparent"},
            "MP4 (H.264) has no transparency: give the export a background, or choose WebM or MOV"},
           {{"--export", "a", "--format", "mp4", "--background", "#000000", "--size", "101x100"},
            "MP4 (H.264) needs an even width and height, not 101 × 100"},
           {{"--export", "a", "--size", "8193x100"},
            "the export size 8193 × 100 is too large: at most 8192 pixels a side"},
           {{"--export", "a", "--size", "100"}, "--size takes WIDTHxHEIGHT in pixels, such as 1920x1080, not \"100\""},
           {{"--export", "a", "--size", "0x10"},
            "--size takes WIDTHxHEIGHT in pixels, such as 1920x1080, not \"0x10\""},
           {{"--export", "a", "--scale", "0"}, "--scale takes a number above 0, not \"0\""},
           {{"--export", "a", "--scale", "inf"}, "--scale takes a number above 0, not \"inf\""},
           {{"--export", "a", "--scale", "2", "--size", "10x10"}, "--scale and --size exclude each other"},
           {{"--export", "a", "--background", "#abc"},
            "--background takes transparent or a colour #RRGGBB, not \"#abc\""},
           {{"--export", "a", "--animation", "run", "--all-animations"},
            "--animation and --all-animations exclude each other"},
       }) {
    auto job = parse(c.args);
    ASSERT_FALSE(job) << c.message;
    EXPECT_EQ(job.error(), c.message);
  }
}

// The page's reports, as the shell prints them, and the exit status they add up to.
TEST(ExportJobTest, ReportsPrintEachFileAndFailureAndEndTheRunOnce) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, json>> reports;
    std::optional<std::string> abandoned;
    int signal;
    std::string out, err;
    int ends, status;
  };
  const json none = json::object();
  const std::pair<std::string, json> started{"job_started", none}, done{"job_done", none};
  const std::pair<std::string, json> saved{"job_saved", {{"path", "/o/a_run.webm"}}};
  for (const auto& c : std::vector<Case>{
           {"every export written",
            {started, saved, {"job_saved", {{"path", "/o/a_walk.webm"}}}, done},
            {},
            0,
            "/o/a_run.webm\n/o/a_walk.webm\n",
            "",
            1,
            0},
           {"one scene failed",
            {started, saved, {"job_failed", {{"message", "b.json: not JSON"}}}, done},
            {},
            0,
            "/o/a_run.webm\n",
            "torvane: b.json: not JSON\n",
            1,
            1},
           {"a note is no failure",
            {started, {"job_noted", {{"message", "a_run: exported at 23 × 8192"}}}, saved, done},
            {},
            0,
            "/o/a_run.webm\n",
            "torvane: a_run: exported at 23 × 8192\n",
            1,
            0},
           {"the page went before its end",
            {started, saved},
            "the web view's process ended",
            0,
            "/o/a_run.webm\n",
            "torvane: the web view's process ended\n",
            1,
            1},
           {"the page went after its end", {started, done}, "the web view's process ended", 0, "", "", 1, 0},
           {"no end yet", {started}, {}, 0, "", "", 0, 1},
           {"nothing to draw with",
            {{"job_failed", {{"message", "cannot draw: WebGL is not available"}}}, done},
            {},
            0,
            "",
            "torvane: cannot draw: WebGL is not available\n",
            1,
            3},
           {"the page went before the start",
            {},
            "the web view's process ended",
            0,
            "",
            "torvane: the web view's process ended\n",
            1,
            3},
           {"stopped by SIGTERM, a signal after it changing nothing",
            {started, saved},
            {},
            SIGTERM,
            "/o/a_run.webm\n",
            "torvane: stopped by SIGTERM; the files listed are complete, the one under way is deleted\n",
            1,
            128 + SIGTERM},
           {"a signal after the end", {started, done}, {}, SIGINT, "", "", 1, 0},
       }) {
    SCOPED_TRACE(c.name);
    std::ostringstream out, err;
    int ends = 0;
    JobReport report(out, err, [&ends] { ++ends; });
    CommandDispatcher dispatcher;
    report.register_commands(dispatcher);
    for (const auto& [command, args] : c.reports) {
      testing::CapturedReply reply;
      dispatcher.dispatch(command, args, reply.reply());
      ASSERT_TRUE(reply.answer && *reply.answer) << command;
    }
    if (c.abandoned) report.abandon(*c.abandoned);
    if (c.signal) {
      report.stop(c.signal);
      report.stop(SIGINT);
    }
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(ends, c.ends);
    EXPECT_EQ(report.exit_status(), c.status);
  }
}

}  // namespace
}  // namespace torvane

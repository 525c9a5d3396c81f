#include "export/job.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <csignal>

#include "export/settings.hpp"

namespace torvane {

namespace {

std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_positive(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0)
    return std::nullopt;
  return value;
}

// "WxH", both whole and positive.
std::optional<std::pair<int, int>> parse_size(std::string_view text) {
  const auto x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  auto width = parse_int(text.substr(0, x)), height = parse_int(text.substr(x + 1));
  if (!width || !height || *width < 1 || *height < 1) return std::nullopt;
  return std::pair{*width, *height};
}

// "transparent" or "#RRGGBB", lower case.
std::optional<std::string> parse_background(std::string_view text) {
  if (text == "transparent") return std::string(text);
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::string color(text);
  for (std::size_t i = 1; i < color.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(color[i]))) return std::nullopt;
    color[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(color[i])));
  }
  return color;
}

}  // namespace

Result<ExportJob> parse_export_job(std::span<const std::string_view> args) {
  ExportJob job;
  std::optional<std::string> path, out, background;
  bool scaled = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view option = args[i];
    if (option == "--all-animations") {
      job.all_animations = true;
      continue;
    }
    if (!option.starts_with("--")) return Error{"--export takes one PATH, and " + std::string(option) + " is another"};
    if (i + 1 == args.size()) return Error{std::string(option) + " needs a value"};
    const std::string_view value = args[++i];
    const auto invalid = [&](std::string_view expected) {
      return Error{std::string(option) + " takes " + std::string(expected) + ", not \"" + std::string(value) + "\""};
    };
    if (option == "--export") {
      if (path) return Error{"--export takes one PATH"};
      path = value;
    } else if (option == "--out") {
      out = value;
    } else if (option == "--format") {
      if (auto format = exports::parse_format(value); !format) return format.failure();
      job.format = value;
    } else if (option == "--quality") {
      if (auto quality = exports::parse_quality(value); !quality) return quality.failure();
      job.quality = value;
    } else if (option == "--fps") {
      auto fps = parse_int(value);
      if (!fps) return invalid("a whole number of frames per second");
      job.fps = *fps;
    } else if (option == "--scale") {
      auto scale = parse_positive(value);
      if (!scale) return invalid("a number above 0");
      job.scale = *scale;
      scaled = true;
    } else if (option == "--size") {
      job.size = parse_size(value);
      if (!job.size) return invalid("WIDTHxHEIGHT in pixels, such as 1920x1080");
    } else if (option == "--background") {
      background = parse_background(value);
      if (!background) return invalid("transparent or a colour #RRGGBB");
    } else if (option == "--animation") {
      job.animation = value;
    } else if (option == "--scene") {
      job.scene = value;
    } else {
      return Error{"unknown option " + std::string(option)};
    }
  }
  if (!path) return Error{"--export needs a PATH"};
  if (scaled && job.size) return Error{"--scale and --size exclude each other"};
  if (job.all_animations && !job.animation.empty()) return Error{"--animation and --all-animations exclude each other"};
  const auto format = exports::parse_format(job.format).value();
  // MP4 holds no alpha: without a background asked for, draw it over black rather than refuse.
  job.background = background.value_or(format == exports::Format::mp4 ? "#000000" : "transparent");
  const bool alpha = job.background == "transparent";
  if (job.size) {
    if (auto checked = exports::check_settings(format, job.size->first, job.size->second, job.fps, alpha); !checked)
      return checked.failure();
  } else if (auto checked = exports::check_rate(format, job.fps, alpha); !checked) {
    return checked.failure();
  }
  job.path = std::filesystem::absolute(*path).string();
  job.out = std::filesystem::absolute(out.value_or(".")).lexically_normal();
  return job;
}

nlohmann::json to_json(const ExportJob& job) {
  nlohmann::json json{{"path", job.path},
                      {"format", job.format},
                      {"quality", job.quality},
                      {"fps", job.fps},
                      {"background", job.background},
                      {"animation", job.animation},
                      {"allAnimations", job.all_animations},
                      {"scene", job.scene}};
  if (job.size) {
    json["width"] = job.size->first;
    json["height"] = job.size->second;
  } else {
    json["scale"] = job.scale;
  }
  return json;
}

JobReport::JobReport(std::ostream& out, std::ostream& err, std::function<void()> done)
    : out_(out), err_(err), done_(std::move(done)) {}

void JobReport::register_commands(CommandDispatcher& dispatcher) {
  dispatcher.add("job_started", {}, [this](const Arguments&, Reply reply) {
    started_ = true;
    reply(nlohmann::json(nullptr));
  });
  dispatcher.add("job_saved", {"path"}, [this](const Arguments& args, Reply reply) {
    out_ << args.string("path") << std::endl;
    reply(nlohmann::json(nullptr));
  });
  dispatcher.add("job_noted", {"message"}, [this](const Arguments& args, Reply reply) {
    err_ << "torvane: " << args.string("message") << std::endl;
    reply(nlohmann::json(nullptr));
  });
  dispatcher.add("job_failed", {"message"}, [this](const Arguments& args, Reply reply) {
    fail(args.string("message"));
    reply(nlohmann::json(nullptr));
  });
  dispatcher.add("job_done", {}, [this](const Arguments&, Reply reply) {
    reply(nlohmann::json(nullptr));
    end();
  });
}

void JobReport::abandon(std::string_view reason) {
  if (ended_) return;
  fail(reason);
  end();
}

void JobReport::stop(int signal) {
  if (ended_) return;
  stopped_by_ = signal;
  const char* name = signal == SIGTERM  ? "SIGTERM"
                     : signal == SIGINT ? "SIGINT"
                     : signal == SIGHUP ? "SIGHUP"
                                        : nullptr;
  err_ << "torvane: stopped by " << (name ? name : "signal " + std::to_string(signal))
       << "; the files listed are complete, the one under way is deleted" << std::endl;
  end();
}

int JobReport::exit_status() const {
  if (stopped_by_ != 0) return kSignalledExitBase + stopped_by_;
  if (!started_) return kJobCannotStartExitStatus;
  return ended_ && failures_ == 0 ? 0 : 1;
}

void JobReport::fail(std::string_view message) {
  ++failures_;
  err_ << "torvane: " << message << std::endl;
}

void JobReport::end() {
  if (ended_) return;
  ended_ = true;
  done_();
}

}  // namespace torvane

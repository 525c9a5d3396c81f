#pragma once
// `torvane --export`: the job the command line asks for, checked before any
// window opens, and its outcome as the page reports it: each file written on
// standard output, each failure on standard error, and the exit status.
//
// The page receives the job as the "export_job" event and answers through
//   job_started {}         it can draw: what fails now is a model's failure
//   job_saved {path}       a file (or a PNG sequence's folder) was written
//   job_noted {message}    something to know of an export, which still succeeded
//   job_failed {message}   one export, or a whole scene, failed; before the
//                          start, the job cannot start (no WebGL)
//   job_done {}            nothing more follows
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "platform/result.hpp"

namespace torvane {

// What a job exits with: 0 when every export succeeded, 1 when one failed, 2 for
// options it cannot take; 3 when it could not start (no display, no OpenGL or
// WebGL, no window module); signal N's own status (a shell's 128 + N) when N stopped it.
inline constexpr int kJobCannotStartExitStatus = 3;
inline constexpr int kSignalledExitBase = 128;

struct ExportJob {
  std::string path;           // the folder or archive, absolute
  std::filesystem::path out;  // where the files go, absolute
  std::string format = "webm";
  std::string quality = "preview";  // or "best"
  int fps = 30;
  double scale = 1;  // of each model's original size, unless `size` is given
  std::optional<std::pair<int, int>> size;
  std::string background = "transparent";  // or "#rrggbb"
  std::string animation;                   // empty: each scene's first one
  bool all_animations = false;
  std::string scene;  // a stem, or a directory and stem, as the scan prints them; empty: every scene
};

// The arguments after the program's name, `--export PATH` among them. A
// message names the first argument that cannot be taken.
Result<ExportJob> parse_export_job(std::span<const std::string_view> args);

// What the page is handed: {path, format, quality, fps, scale or width and
// height, background, animation, allAnimations, scene}.
nlohmann::json to_json(const ExportJob& job);

// The outcome of a job as its reports come in.
class JobReport {
 public:
  // `done` runs once the page says the job is over, or when it never can.
  JobReport(std::ostream& out, std::ostream& err, std::function<void()> done);

  // job_started, job_saved, job_noted, job_failed and job_done.
  void register_commands(CommandDispatcher& dispatcher);
  // The page cannot finish the job (or, before its start, begin it): one more
  // failure, and the end.
  void abandon(std::string_view reason);
  // SIGTERM, SIGINT or SIGHUP stops the job: said once, and the end. The files
  // reported stay; the export under way is deleted as its service goes.
  void stop(int signal);

  // As kJobCannotStartExitStatus says.
  int exit_status() const;

 private:
  void fail(std::string_view message);
  void end();

  std::ostream& out_;
  std::ostream& err_;
  std::function<void()> done_;
  int failures_ = 0;
  int stopped_by_ = 0;
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace torvane

#pragma once
// Start-up of the file service: the window with the viewer, or a headless scan.
#include <optional>
#include <string>

#include "export/job.hpp"

namespace torvane {

// Exit status of a fatal start-up or shell failure of the window.
inline constexpr int kFatalExitStatus = 101;

struct LaunchOptions {
  // Opened as if dropped on the window, once the page is ready.
  std::optional<std::string> open_path;
  // Lets a WebDriver session drive the window (tests only).
  bool automation = false;
  // Runs the job in a window that is never shown, then exits (torvane --export).
  std::optional<ExportJob> export_job;
};

inline int start_failure_status(const LaunchOptions& options) {
  return options.export_job ? kJobCannotStartExitStatus : kFatalExitStatus;
}

// Opens the window and runs until it has closed, or runs an export job;
// returns the exit status. Whatever a job left unfinished is deleted by then.
// Part of the window module: the program calls it through run_window().
int run_app(const LaunchOptions& options);

// Opens `path` as a drop would, without a window, and prints the scene map as
// one JSON object on standard output. 0 on success; 1 with the message on
// standard error otherwise. Extraction folders are deleted before it returns.
int run_scan(const std::string& path);

}  // namespace torvane

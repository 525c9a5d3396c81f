#include "app/launch.hpp"

#include <pthread.h>

#include <filesystem>
#include <iostream>
#include <string_view>
#include <system_error>

#include "app/app_context.hpp"
#include "app/exit_deadline.hpp"
#include "commands/commands.hpp"
#include "commands/page_bridge.hpp"
#include "commands/page_events.hpp"
#include "commands/page_recovery.hpp"
#include "commands/remembered_paths.hpp"
#include "commands/saved_files.hpp"
#include "commands/thumbnail_cache.hpp"
#include "commands/thumbnail_commands.hpp"
#include "export/encoder_module.hpp"
#include "intake/app_state.hpp"
#include "intake/local_files.hpp"
#include "platform/log.hpp"
#include "platform/timing.hpp"
#include "platform/worker_pool.hpp"
#include "shell/shell.hpp"

namespace torvane {

namespace {

constexpr std::size_t kContextStackSize = 8 << 20;
// Drops arrive one at a time; two workers keep a second request from waiting on a long extraction.
constexpr unsigned kWorkerThreads = 2;
// In place of a page that is not loaded again; the page's own texts are out of reach with it.
constexpr const char* kViewGivenUp =
    "The view stopped again each time it was restarted, and is not restarted any more. Close the window and start "
    "Torvane again.";
// The page's local files, a model's pictures checked side by side, apart from the commands'
// workers: a scan or an extraction under way keeps no picture waiting.
constexpr unsigned kFileThreads = 4;

int fatal(const LaunchOptions& options, std::string_view message) {
  log_line((options.export_job ? "torvane: cannot start: " : "torvane: fatal: ") + std::string(message));
  return start_failure_status(options);
}

struct ContextJob {
  bool automation;
  std::optional<Result<AppContext>> context;
};

// The context is built on a thread of its own with a large stack; the caller waits for it.
// Returns nothing when that thread cannot be started.
std::optional<Result<AppContext>> build_context_on_own_thread(bool automation) {
  ContextJob job{automation, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackSize);
  pthread_t thread;
  int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* job = static_cast<ContextJob*>(data);
        try {
          job->context = build_app_context(job->automation);
        } catch (const std::exception& error) {
          job->context = Error{error.what()};
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  return job.context;
}

std::filesystem::path temp_folder() {
  std::error_code error;
  return std::filesystem::temp_directory_path(error);
}

}  // namespace

int run_app(const LaunchOptions& options) {
  timing::mark("window module loaded");
  // Declared in this order so that teardown runs in reverse: the workers finish
  // their running tasks (cancelled by the close) while everything those use
  // still exists, and AppState then deletes the extraction folders, set aside
  // at the close, with whatever a late task registered after it; the deadline,
  // armed by the close, outlives them all.
  ExitDeadline deadline;
  auto shell = shell::create_shell();
  AppState state;
  SavedFiles saved;
  const auto& job = options.export_job;
  PageRecovery recovery;
  ThumbnailCache thumbnails(shell->cache_folder() / "thumbnails");
  // The paths of earlier runs, which the user chose then: the page may open them again.
  // A job's path is no choice in a window, and joins no list.
  RememberedPaths remembered(job ? std::filesystem::path() : shell->config_folder() / "paths.json");
  for (const auto& path : remembered.recent()) state.roots().offer(path);
  if (auto picture = remembered.background()) state.roots().grant_file(*picture);
  shell::Handlers handlers;

  auto to_main = [&shell](std::function<void()> task) { shell->dispatch(std::move(task)); };
  PageEvents events(to_main, [&shell](const nlohmann::json& message) { shell->post_to_page(message); });
  WorkerPool workers(kWorkerThreads);
  WorkerPool file_workers(kFileThreads);
  // What killed runs left: off the main thread, so that the window is not kept waiting.
  workers.submit([] { remove_stale_temp_dirs(temp_folder()); });
  // Every file saved is the page's news, and may be shown in the file manager.
  auto announce_saved = [&saved, &events](const std::string& path) {
    saved.add(path);
    events.emit("saved", {{"path", path}});
  };
  exports::LazyExports exports(job ? job->out : shell->download_folder(), shell->cache_folder(), to_main,
                               announce_saved);
  CommandDispatcher commands;
  register_commands(commands, {events, state, remembered, recovery, workers, to_main});
  register_thumbnail_commands(commands, {state.roots(), thumbnails, workers, to_main});
  exports::register_export_commands(commands, exports);
  // A job's output is its reports alone: the page's diagnostic lines stay off its standard error.
  std::optional<JobReport> report;
  if (job) {
    report.emplace(std::cout, std::cerr, [&shell] { shell->close(); });
    report->register_commands(commands);
    // The window closes, and the export under way is deleted as the service goes.
    handlers.signalled = [&report](int signal) { report->stop(signal); };
  }
  handlers.close_request = [&state, &deadline, &report] {
    state.close();
    deadline.arm(report ? report->exit_status() : 0);
  };
  auto page_log = [&report](const std::string& line) {
    if (!report) log_line(line);
  };

  // The page's permitted shell operations, the file-open dialog among them.
  PageBridge bridge(*shell, commands, events, state.roots(), remembered, recovery, saved, page_log);
  handlers.page_message = [&bridge](const nlohmann::json& message, Reply reply) {
    bridge.handle(message, std::move(reply));
  };
  handlers.page_loading = [&events, &exports] {
    events.page_loading();
    exports.cancel_all();  // nobody is left to finish them
  };
  // A job's page is not loaded again (its report ends with what was done); a window's is, with
  // what it showed, until its process keeps ending (PageRecovery).
  handlers.page_process_ended = [&report, &recovery, &shell] {
    if (report) return report->abandon("the web view's process ended before the exports did");
    if (recovery.process_ended(PageRecovery::Clock::now()) == PageRecovery::Next::reload) return shell->reload_page();
    log_line("torvane: the web process ended again at each restart; the page is not loaded again");
    shell->replace_page(kViewGivenUp);
  };
  // Paths the user gave: the page may ask the intake to open them.
  auto offer = [&state, &events](const std::vector<std::string>& paths) {
    for (const auto& path : paths) state.roots().offer(path);
    events.file_drop(paths);
  };
  handlers.file_drop = offer;
  handlers.open_local_file = [&state, &file_workers, to_main](const std::string& path,
                                                              std::function<void(LocalFileAccess)> done) {
    file_workers.submit([&state, path, done = std::move(done), to_main] {
      auto access = std::make_shared<LocalFileAccess>(open_for_page(state.roots(), path));
      to_main([done, access] { done(std::move(*access)); });
    });
  };
  handlers.export_post.accepts = [&exports](const std::string& target, std::size_t length) {
    return exports.accepts_frame(target, length);
  };
  handlers.export_post.deliver = [&exports](std::string target, std::vector<std::uint8_t> body, Reply reply) {
    exports.add_frame(target, std::move(body), std::move(reply));
  };
  handlers.download_saved = announce_saved;
  handlers.download_failed = [&events](const std::string& file, const std::string& reason) {
    events.emit("save_failed", {{"file", file}, {"reason", reason}});
  };

  auto context = build_context_on_own_thread(options.automation);
  if (!context) return fatal(options, "unable to create thread with 8MiB stack");
  if (!*context) return fatal(options, "the application context failed during creation: " + context->error());

  if (options.open_path) offer({std::filesystem::absolute(*options.open_path).string()});
  if (job) {
    context->value().window.shown = false;
    state.roots().offer(job->path);
    events.emit("export_job", to_json(*job));
  }

  if (auto status = shell->run(context->value(), std::move(handlers)); !status) return fatal(options, status.error());
  return report ? report->exit_status() : 0;
}

}  // namespace torvane

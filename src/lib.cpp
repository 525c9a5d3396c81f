#include "lib.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string_view>
#include <thread>

#include "app_context.hpp"
#include "app_state.hpp"
#include "commands.hpp"
#include "export/service.hpp"
#include "intake.hpp"
#include "log.hpp"
#include "page_bridge.hpp"
#include "page_events.hpp"
#include "scan.hpp"
#include "shell/shell.hpp"
#include "worker_pool.hpp"

namespace torvane {

namespace {

constexpr std::size_t kContextStackSize = 8 << 20;
// Drops arrive one at a time; two workers keep a second request from waiting on a long extraction.
constexpr unsigned kWorkerThreads = 2;

int fatal(std::string_view message) {
  log_line(std::string("torvane: fatal: ") + std::string(message));
  return kFatalExitStatus;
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

class SilentEvents final : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
};

// Where the signal handler reports to the watching thread.
std::atomic<int> signal_pipe{-1};

// For as long as it lives, SIGTERM, SIGINT and SIGHUP call `on_signal` on a
// thread of its own instead of ending the process. The handler only writes to
// a pipe: it may run on any thread, some of them started by libraries.
class SignalWatch {
 public:
  explicit SignalWatch(std::function<void()> on_signal) {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) return;
    signal_pipe = pipe_[1];
    struct sigaction action {};
    action.sa_handler = [](int) {
      const char signalled = kSignalled;
      static_cast<void>(::write(signal_pipe, &signalled, 1));
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &action, &previous_[i]);
    watcher_ = std::thread([this, on_signal = std::move(on_signal)] {
      for (char byte = 0; ::read(pipe_[0], &byte, 1) == 1 && byte == kSignalled;) on_signal();
    });
  }
  ~SignalWatch() {
    if (!watcher_.joinable()) return;
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
    const char done = kDone;
    static_cast<void>(::write(pipe_[1], &done, 1));
    watcher_.join();
    signal_pipe = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};
  static constexpr char kSignalled = 's';
  static constexpr char kDone = 'd';
  int pipe_[2] = {-1, -1};
  std::array<struct sigaction, kSignals.size()> previous_{};
  std::thread watcher_;
};

std::filesystem::path temp_folder() {
  std::error_code error;
  return std::filesystem::temp_directory_path(error);
}

}  // namespace

int run_app(const LaunchOptions& options) {
  // Declared in this order so that teardown runs in reverse: the workers finish
  // their running tasks (cancelled by the close) while everything those use
  // still exists, and AppState then deletes whatever extraction folders a late
  // task registered after the close.
  auto shell = shell::create_shell();
  AppState state;
  shell::Handlers handlers;
  handlers.close_request = [&state] { state.close(); };

  auto to_main = [&shell](std::function<void()> task) { shell->dispatch(std::move(task)); };
  PageEvents events(to_main, [&shell](const nlohmann::json& message) { shell->post_to_page(message); });
  WorkerPool workers(kWorkerThreads);
  // What killed runs left: off the main thread, so that the window is not kept waiting.
  workers.submit([] { remove_stale_temp_dirs(temp_folder()); });
  exports::ExportService exports(shell->download_folder(), shell->cache_folder(), to_main);
  CommandDispatcher commands;
  register_commands(commands, {events, state, workers, to_main});
  exports::register_export_commands(commands, exports);

  // The page's permitted shell operations, the file-open dialog among them.
  PageBridge bridge(*shell, commands, events, state.roots(), log_line);
  handlers.page_message = [&bridge](const nlohmann::json& message, Reply reply) {
    bridge.handle(message, std::move(reply));
  };
  handlers.page_loading = [&events, &exports] {
    events.page_loading();
    exports.cancel_all();  // nobody is left to finish them
  };
  // Paths the user gave: the page may ask the intake to open them.
  auto offer = [&state, &events](const std::vector<std::string>& paths) {
    for (const auto& path : paths) state.roots().offer(path);
    events.file_drop(paths);
  };
  handlers.file_drop = offer;
  handlers.open_local_file = [&state](const std::string& path) { return state.roots().open(path); };
  handlers.export_post = [&exports](std::string target, std::vector<std::uint8_t> body, Reply reply) {
    exports.add_frame(target, std::move(body), std::move(reply));
  };

  auto context = build_context_on_own_thread(options.automation);
  if (!context) return fatal("unable to create thread with 8MiB stack");
  if (!*context) {
    log_line("torvane: the application context failed during creation: " + context->error());
    return kFatalExitStatus;
  }

  if (options.open_path) offer({std::filesystem::absolute(*options.open_path).string()});

  if (auto status = shell->run(context->value(), std::move(handlers)); !status) return fatal(status.error());
  return 0;
}

int run_scan(const std::string& path) {
  AppState state;
  const SignalWatch signals([&state] { state.close(); });  // a signal cancels as the window's close does
  SilentEvents events;
  auto result = handle_dropped_path(path, events, state);
  int status = 0;
  if (result) {
    std::cout << to_json(result.value()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  } else {
    log_line(result.error());
    status = 1;
  }
  state.clear_temp_dirs();
  return status;
}

}  // namespace torvane

// What the program does without a window; it never loads the window module.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <functional>
#include <iostream>
#include <thread>

#include "app/exit_deadline.hpp"
#include "app/launch.hpp"
#include "commands/event_sink.hpp"
#include "intake/app_state.hpp"
#include "intake/intake.hpp"
#include "intake/scan.hpp"
#include "platform/log.hpp"

namespace torvane {

namespace {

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

}  // namespace

int run_scan(const std::string& path) {
  ExitDeadline deadline;
  AppState state;
  // A signal cancels as the window's close does.
  const SignalWatch signals([&state, &deadline] {
    state.close();
    deadline.arm(1);
  });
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

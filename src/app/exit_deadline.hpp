#pragma once
// A close must end the program soon even when a library call never returns
// (an archive library spinning on a crafted file keeps its thread, and the
// workers waiting for it, forever).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace torvane {

// Once armed, ends the process with its status when it is still running
// after kExitDeadline; the folders set aside at the close are then left to
// the next start-up. Disarmed when it goes, which the program's normal end
// reaches first.
class ExitDeadline {
 public:
  static constexpr std::chrono::milliseconds kExitDeadline{800};

  ExitDeadline() = default;
  ~ExitDeadline();
  ExitDeadline(const ExitDeadline&) = delete;
  ExitDeadline& operator=(const ExitDeadline&) = delete;

  // From any thread; once armed, later calls do nothing.
  void arm(int status);

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool armed_ = false;
  bool ending_ = false;
  std::thread watch_;
};

}  // namespace torvane

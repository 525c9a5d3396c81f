#include "app/exit_deadline.hpp"

#include <unistd.h>

#include <string>
#include <system_error>

#include "platform/log.hpp"

namespace torvane {

void ExitDeadline::arm(int status) {
  std::lock_guard lock(mutex_);
  if (armed_) return;
  armed_ = true;
  try {
    watch_ = std::thread([this, status] {
      std::unique_lock lock(mutex_);
      if (ended_.wait_for(lock, kExitDeadline, [this] { return ending_; })) return;
      log_line("torvane: still busy " + std::to_string(kExitDeadline.count()) +
               " ms after the close: ending now, what is left is deleted at the next start");
      ::_exit(status);
    });
  } catch (const std::system_error&) {
    armed_ = false;  // without a thread, the program ends when its work does
  }
}

ExitDeadline::~ExitDeadline() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  ended_.notify_all();
  if (watch_.joinable()) watch_.join();
}

}  // namespace torvane

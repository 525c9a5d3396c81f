#pragma once
// Work that a stop abandons where it is: for library calls that may never
// return (an archive library can spin forever on a crafted header), so that
// neither the caller nor the program waits for them.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>

namespace torvane {

// Runs `work` on a thread of its own and answers its result, or nothing once
// `stop` is requested first: the thread is then left to end when the work
// does, or with the process. `work` must own all it uses, as it may outlive
// the caller. Without a thread to spare it runs on the caller's.
template <typename T>
std::optional<T> run_abandonable(std::function<T()> work, const std::stop_token& stop) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable_any done;
    std::optional<T> result;
  };
  auto outcome = std::make_shared<Outcome>();
  auto owned = std::make_shared<std::function<T()>>(std::move(work));
  try {
    std::thread([outcome, owned] {
      T result = (*owned)();
      std::lock_guard lock(outcome->mutex);
      outcome->result = std::move(result);
      outcome->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return (*owned)();
  }
  std::unique_lock lock(outcome->mutex);
  if (!outcome->done.wait(lock, stop, [&outcome] { return outcome->result.has_value(); })) return std::nullopt;
  return std::move(outcome->result);
}

}  // namespace torvane

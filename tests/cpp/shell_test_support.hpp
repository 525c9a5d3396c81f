#pragma once
// Doubles shared by the shell's unit tests.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/reply.hpp"

namespace torvane::testing {

// A main loop to pump by hand: closures posted from any thread run only in run_pending().
class ManualLoop {
 public:
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    posted_.notify_all();
  }
  std::function<void(std::function<void()>)> poster() {
    return [this](std::function<void()> task) { post(std::move(task)); };
  }
  size_t run_pending() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
    return tasks.size();
  }
  // Runs posted closures as they come until `done` holds; false if nothing
  // came for a minute while it did not (a reply that never arrives).
  bool run_until(const std::function<bool()>& done) {
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!posted_.wait_for(lock, std::chrono::minutes(1), [this] { return !tasks_.empty(); })) return false;
      lock.unlock();
      run_pending();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

// Keeps the one answer a reply received.
struct CapturedReply {
  std::optional<Result<nlohmann::json>> answer;
  Reply reply() {
    return [this](Result<nlohmann::json> result) { answer.emplace(std::move(result)); };
  }
};

}  // namespace torvane::testing

#pragma once
// Doubles shared by the shell's unit tests.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reply.hpp"

namespace torvane::testing {

// A main loop to pump by hand: closures posted from any thread run only in run_pending().
class ManualLoop {
 public:
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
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

 private:
  std::mutex mutex_;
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

#include "platform/threads.hpp"

#include <sched.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace torvane {

constexpr unsigned kMaxWorkers = 8;

unsigned usable_cores() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned worker_count(std::size_t tasks) {
  return static_cast<unsigned>(std::min<std::size_t>({usable_cores(), kMaxWorkers, std::max<std::size_t>(tasks, 1)}));
}

void run_on_threads(unsigned threads, const std::function<void()>& work) {
  std::vector<std::jthread> helpers;
  for (unsigned i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads only make it slower
    }
  }
  work();
}

void TaskGroup::submit(std::function<void()> task) {
  std::size_t queued;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    queued = tasks_.size();
  }
  wake_.notify_one();
  // A thread more whenever more tasks wait than there are threads to take them.
  const unsigned most = std::min(max_threads_, worker_count(queued + threads_.size()));
  if (queued > threads_.size() && threads_.size() < most) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // fewer threads only make it slower; finish runs what is left
    }
  }
}

void TaskGroup::finish() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
  work();
  threads_.clear();  // joins them
}

void TaskGroup::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closed_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace torvane

#pragma once
// Work spread over a few threads of its own, for a job that reads or decodes
// many files at once (an extraction, the scan's file reads).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace torvane {

// The cores this process may run on (a CPU affinity limit counts), at least 1.
unsigned usable_cores();

// Workers for this many tasks: one per core, at most eight (past that the
// disk, not the processor, is the limit), never more than there are tasks.
unsigned worker_count(std::size_t tasks);

// Runs `work` on `threads` threads, the caller's among them, and waits for all.
void run_on_threads(unsigned threads, const std::function<void()>& work);

// Tasks handed over one by one while the caller goes on with its own work,
// run on threads started as the tasks queue up, up to `max_threads` (and
// worker_count's number). submit and finish are called from one thread.
class TaskGroup {
 public:
  explicit TaskGroup(unsigned max_threads) : max_threads_(max_threads) {}
  ~TaskGroup() { finish(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void submit(std::function<void()> task);
  // Runs what is still queued on the caller's thread too, and returns once
  // every task submitted has run. Nothing may be submitted after it.
  void finish();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool closed_ = false;
  const unsigned max_threads_;
  std::vector<std::jthread> threads_;
};

}  // namespace torvane

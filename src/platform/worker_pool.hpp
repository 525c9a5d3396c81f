#pragma once
// The task runtime of the detached commands: a few worker threads taking
// closures from one queue.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace torvane {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  // Drops the tasks not yet started and waits for the running ones: at exit
  // nobody waits for an answer any more, and an extraction under way ends soon,
  // as the close has cancelled it.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace torvane

#include "platform/threads.hpp"

#include <sched.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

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

}  // namespace torvane

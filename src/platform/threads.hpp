#pragma once
// Work spread over a few threads of its own, for a job that reads or decodes
// many files at once (an extraction, the scan's file reads).
#include <cstddef>
#include <functional>

namespace torvane {

// The cores this process may run on (a CPU affinity limit counts), at least 1.
unsigned usable_cores();

// Workers for this many tasks: one per core, at most eight (past that the
// disk, not the processor, is the limit), never more than there are tasks.
unsigned worker_count(std::size_t tasks);

// Runs `work` on `threads` threads, the caller's among them, and waits for all.
void run_on_threads(unsigned threads, const std::function<void()>& work);

}  // namespace torvane

#include "archive/progress.hpp"

#include <algorithm>
#include <limits>

namespace torvane {
namespace {

constexpr std::uint64_t kSteps = 1000;

std::uint64_t step(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return kSteps;
  // done * kSteps could overflow for declared sizes near the limit.
  const long double share = static_cast<long double>(done) / static_cast<long double>(total);
  return std::min<std::uint64_t>(kSteps, static_cast<std::uint64_t>(share * kSteps));
}

// Both shares in one number, so that one atomic tells whether either moved.
std::uint32_t steps_of(const ExtractionProgress& progress) {
  return static_cast<std::uint32_t>(step(progress.bytes_written, progress.bytes_total) * (kSteps + 1) +
                                    step(progress.entries_written, progress.entries_total));
}

}  // namespace

ProgressMeter::ProgressMeter(std::uint64_t bytes_total, std::size_t entries_total, ProgressReport report)
    : bytes_total_(bytes_total),
      entries_total_(entries_total),
      report_(std::move(report)),
      reported_step_(std::numeric_limits<std::uint32_t>::max()) {
  changed();  // the start, before the first write
}

void ProgressMeter::add_bytes(std::uint64_t bytes) {
  bytes_written_.fetch_add(bytes, std::memory_order_relaxed);
  changed();
}

void ProgressMeter::add_entry() {
  entries_written_.fetch_add(1, std::memory_order_relaxed);
  changed();
}

void ProgressMeter::finish() {
  if (!report_) return;
  std::lock_guard lock(mutex_);
  const ExtractionProgress last = now();
  if (last == reported_) return;
  reported_ = last;
  reported_step_.store(steps_of(last), std::memory_order_relaxed);
  report_(last);
}

ExtractionProgress ProgressMeter::now() const {
  return {bytes_written_.load(std::memory_order_relaxed), bytes_total_,
          entries_written_.load(std::memory_order_relaxed), entries_total_};
}

void ProgressMeter::changed() {
  if (!report_ || steps_of(now()) == reported_step_.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(mutex_);
  // Read again under the lock: the counters only grow, so reports come in order.
  const ExtractionProgress latest = now();
  const std::uint32_t steps = steps_of(latest);
  if (steps == reported_step_.load(std::memory_order_relaxed)) return;
  reported_ = latest;
  reported_step_.store(steps, std::memory_order_relaxed);
  report_(latest);
}

}  // namespace torvane

#pragma once
// What the workers of one extraction share: the stretches of entries they
// take in turn, the first failure in archive order, the cancellation, the
// progress; and the links, which are made last, one by one.
#include <atomic>
#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "archive/progress.hpp"
#include "platform/result.hpp"
#include "platform/threads.hpp"

namespace torvane {

struct EntryRange {
  std::size_t begin;
  std::size_t end;
};

struct PendingLink {
  std::size_t index;  // in archive order
  std::string name;
  std::string target;
};

// Workers take ranges in order; the first failing entry in archive order
// decides the error, and no worker goes past it.
class ExtractionRun {
 public:
  ExtractionRun(std::vector<EntryRange> ranges, std::stop_token stop, ProgressMeter& progress)
      : ranges_(std::move(ranges)), stop_(std::move(stop)), progress_(progress) {}

  std::size_t range_count() const { return ranges_.size(); }
  const EntryRange& range(std::size_t index) const { return ranges_[index]; }
  // The index of the next range to take; nothing once every one is taken.
  std::optional<std::size_t> next_range_index() {
    const std::size_t taken = next_range_.fetch_add(1, std::memory_order_relaxed);
    if (taken >= ranges_.size()) return std::nullopt;
    return taken;
  }
  std::optional<EntryRange> next_range() {
    const std::optional<std::size_t> taken = next_range_index();
    if (!taken) return std::nullopt;
    return ranges_[*taken];
  }
  const std::stop_token& stop() const { return stop_; }
  ProgressMeter& progress() { return progress_; }
  // True once the entry need not be written: an earlier one failed, or the extraction was cancelled.
  bool stopped_before(std::size_t index) const {
    return index > first_failure_.load(std::memory_order_relaxed) || stop_.stop_requested();
  }

  void fail(std::size_t index, Error error) {
    std::lock_guard lock(mutex_);
    if (failure_ && index >= first_failure_.load()) return;
    failure_ = std::move(error);
    first_failure_.store(index);
  }
  std::optional<Error> failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  const std::vector<EntryRange> ranges_;
  const std::stop_token stop_;
  ProgressMeter& progress_;
  std::atomic<std::size_t> next_range_{0};
  // Written under the mutex, read without it by workers deciding whether to go on.
  std::atomic<std::size_t> first_failure_{std::numeric_limits<std::size_t>::max()};
  mutable std::mutex mutex_;
  std::optional<Error> failure_;
};

}  // namespace torvane

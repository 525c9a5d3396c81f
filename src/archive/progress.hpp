#pragma once
// How far an extraction has come, told to whoever waits for it while the
// workers write.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace torvane {

// Bytes written of those the entries declare (sizes in archives can lie, so
// the written may pass the declared), entries done of all in the archive.
struct ExtractionProgress {
  std::uint64_t bytes_written = 0;
  std::uint64_t bytes_total = 0;
  std::size_t entries_written = 0;
  std::size_t entries_total = 0;

  bool operator==(const ExtractionProgress&) const = default;
};

// Called one call at a time, each with at least as much done as the last.
using ProgressReport = std::function<void(const ExtractionProgress&)>;

// Counts what the workers write and reports it when a thousandth more of the
// bytes or of the entries is done, so that a million small entries do not
// give a million reports; finish() reports what the last steps left.
class ProgressMeter {
 public:
  ProgressMeter(std::uint64_t bytes_total, std::size_t entries_total, ProgressReport report);

  // From any worker.
  void add_bytes(std::uint64_t bytes);
  void add_entry();
  // Once the workers are done: the final figures, unless already reported.
  void finish();

 private:
  ExtractionProgress now() const;
  void changed();

  const std::uint64_t bytes_total_;
  const std::size_t entries_total_;
  const ProgressReport report_;
  std::atomic<std::uint64_t> bytes_written_{0};
  std::atomic<std::size_t> entries_written_{0};
  // The thousandths last reported, read without the mutex to skip it.
  std::atomic<std::uint32_t> reported_step_;
  std::mutex mutex_;
  ExtractionProgress reported_;
};

}  // namespace torvane

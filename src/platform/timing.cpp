#include "platform/timing.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/log.hpp"

namespace torvane::timing {

namespace {

double clock_ms(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The kernel keeps a process's start as clock ticks of the boot-time clock
// (field 22 of /proc/self/stat, after the parenthesised name, which may hold
// spaces); it is carried over to the epoch through the two clocks read now.
// To the tick (10 ms): the time since exec may read up to one tick long.
double exec_epoch_ms() {
  std::ifstream file("/proc/self/stat");
  std::string stat{std::istreambuf_iterator<char>(file), {}};
  auto name_end = stat.rfind(')');
  std::istringstream fields(name_end == std::string::npos ? "" : stat.substr(name_end + 1));
  // The state (field 3), fields 4 to 21, then the start time.
  std::string skipped;
  for (int field = 3; field < 22; ++field) fields >> skipped;
  unsigned long long start_ticks = 0;
  if (!(fields >> start_ticks)) return now_epoch_ms();
  const double start_boot_ms = static_cast<double>(start_ticks) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
  return now_epoch_ms() - (clock_ms(CLOCK_BOOTTIME) - start_boot_ms);
}

}  // namespace

bool enabled() {
  static const bool on = [] {
    const char* value = std::getenv("TORVANE_TIMING");
    return value && std::string_view(value) == "1";
  }();
  return on;
}

double now_epoch_ms() { return clock_ms(CLOCK_REALTIME); }

void mark_at(std::string_view name, double epoch_ms) {
  if (!enabled()) return;
  static const double exec = exec_epoch_ms();
  char since[32];
  std::snprintf(since, sizeof since, "%.1f", epoch_ms - exec);
  log_line("torvane: timing " + std::string(since) + " ms " + std::string(name));
}

void mark(std::string_view name) { mark_at(name, now_epoch_ms()); }

}  // namespace torvane::timing

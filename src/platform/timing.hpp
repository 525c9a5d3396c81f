#pragma once
// Start-up timing marks on the diagnostic log, when the environment variable
// TORVANE_TIMING is 1: "torvane: timing 1234.5 ms NAME", the time since the
// program's exec. The page's marks, taken with its own clock, land there too,
// so one log shows where the time to the first frame goes.
#include <string_view>

namespace torvane::timing {

bool enabled();

// Marks the moment of the call.
void mark(std::string_view name);

// Marks a moment measured elsewhere (the page), in milliseconds since the Unix epoch.
void mark_at(std::string_view name, double epoch_ms);

// Milliseconds since the Unix epoch, the clock every mark is converted from.
double now_epoch_ms();

}  // namespace torvane::timing

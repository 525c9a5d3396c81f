#pragma once
#include <string_view>

namespace torvane {

// One line of the diagnostic log (standard error), whole even when threads race.
void log_line(std::string_view line);

}  // namespace torvane

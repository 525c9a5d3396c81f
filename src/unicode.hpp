#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace torvane {

// Full Unicode lower-case mapping of UTF-8 text; nullopt when the text is not valid UTF-8.
std::optional<std::string> to_lower_utf8(std::string_view text);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace torvane

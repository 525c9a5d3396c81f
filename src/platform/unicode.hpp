#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

bool is_valid_utf8(std::string_view text);

// Full Unicode lower-case mapping of UTF-8 text; nullopt when the text is not valid UTF-8.
std::optional<std::string> to_lower_utf8(std::string_view text);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view text);

// A text's full lower-case form that can carry byte offsets back to the text,
// for names whose lower-case form differs in length (ẞ → ß, İ → i̇).
class LowerCased {
 public:
  // nullopt when the text is not valid UTF-8.
  static std::optional<LowerCased> of(std::string_view text);

  const std::string& text() const { return text_; }

  // The offset in the original text of the character whose lower-case form
  // holds `offset`; exact at the start of every character.
  std::size_t source_offset(std::size_t offset) const;

 private:
  // One character whose lower-case form has another length in bytes.
  struct Resize {
    std::size_t lower_start, lower_length, source_start, source_length;
  };
  std::string text_;
  std::vector<Resize> resizes_;  // in text order; empty for most names
};

}  // namespace torvane

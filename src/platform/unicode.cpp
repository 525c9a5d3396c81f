#include "platform/unicode.hpp"

#include <algorithm>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/utf8.h>

namespace torvane {
namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int64_t>(text.size());
  for (int64_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::optional<LowerCased> LowerCased::of(std::string_view text) {
  LowerCased lower;
  // ASCII letters have one-to-one lower-case forms, and almost every name is
  // ASCII: this keeps ICU out of the scan's hot path.
  if (is_ascii(text)) {
    lower.text_.resize(text.size());
    std::transform(text.begin(), text.end(), lower.text_.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
  }
  if (!is_valid_utf8(text)) return std::nullopt;

  UErrorCode status = U_ZERO_ERROR;
  icu::Edits edits;
  icu::StringByteSink<std::string> sink(&lower.text_);
  // The root locale, so that the mapping does not depend on the user's language.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, &edits,
                            status);
  for (auto change = edits.getFineChangesIterator(); U_SUCCESS(status) && change.next(status);) {
    if (change.oldLength() != change.newLength()) {
      lower.resizes_.push_back(
          {static_cast<std::size_t>(change.destinationIndex()), static_cast<std::size_t>(change.newLength()),
           static_cast<std::size_t>(change.sourceIndex()), static_cast<std::size_t>(change.oldLength())});
    }
  }
  if (U_FAILURE(status)) return std::nullopt;
  return lower;
}

std::size_t LowerCased::source_offset(std::size_t offset) const {
  auto after = std::upper_bound(resizes_.begin(), resizes_.end(), offset,
                                [](std::size_t value, const Resize& r) { return value < r.lower_start; });
  if (after == resizes_.begin()) return offset;
  const Resize& last = *std::prev(after);
  if (offset < last.lower_start + last.lower_length) return last.source_start;
  return last.source_start + last.source_length + (offset - last.lower_start - last.lower_length);
}

std::optional<std::string> to_lower_utf8(std::string_view text) {
  auto lower = LowerCased::of(text);
  if (!lower) return std::nullopt;
  return lower->text();
}

std::string to_valid_utf8(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  std::string valid;
  valid.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int64_t>(text.size());
  for (int64_t i = 0; i < length;) {
    const int64_t start = i;
    UChar32 c;
    // Each maximal ill-formed subpart becomes one U+FFFD.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      valid += "\xEF\xBF\xBD";
    } else {
      valid.append(text.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  return valid;
}

}  // namespace torvane

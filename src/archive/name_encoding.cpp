#include "archive/name_encoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <tuple>

#include "platform/unicode.hpp"

namespace torvane {
namespace {

// The detector rates multi-byte text only once it has seen more than ten
// characters of two bytes; names are repeated up to this much to give it
// that. Of many names, it reads this many bytes at most.
constexpr std::size_t kDetectorText = 4096;
constexpr std::size_t kMaxDetectorText = std::size_t{64} << 10;
// Below this share of common characters, a code page reads the names as noise.
constexpr double kCommonShare = 0.6;

bool in(std::int64_t value, std::int64_t low, std::int64_t high) { return value >= low && value <= high; }

bool is_latin_letter(unsigned char byte) { return in(byte, 'A', 'Z') || in(byte, 'a', 'z'); }

struct Candidate {
  const char* shown;
  const char* detected_as;  // the name ICU's detector gives it
  const char* converter;
  bool (*is_lead)(unsigned byte);
  // Whether the character of two bytes is a common one.
  bool (*common)(unsigned lead, unsigned trail);
};

constexpr std::array<Candidate, 4> kCandidates = {{
    {"Shift_JIS", "Shift_JIS", "windows-31j", [](unsigned b) { return in(b, 0x81, 0x9f) || in(b, 0xe0, 0xfc); },
     // Punctuation, digits and Latin, hiragana, katakana; JIS level 1 and 2 kanji.
     [](unsigned l, unsigned t) {
       return (l == 0x81 && in(t, 0x40, 0xac)) || (l == 0x82 && in(t, 0x4f, 0xf1)) ||
              (l == 0x83 && in(t, 0x40, 0x96)) || (in(l, 0x88, 0x9f) && !(l == 0x88 && t < 0x9f)) || in(l, 0xe0, 0xea);
     }},
    {"GBK", "GB18030", "GB18030", [](unsigned b) { return in(b, 0x81, 0xfe); },
     // GB2312's punctuation, full-width forms and hanzi.
     [](unsigned l, unsigned t) { return in(t, 0xa1, 0xfe) && (l == 0xa1 || l == 0xa3 || in(l, 0xb0, 0xf7)); }},
    {"Big5", "Big5", "windows-950", [](unsigned b) { return in(b, 0x81, 0xfe); },
     // Symbols, then the frequent hanzi.
     [](unsigned l, unsigned t) {
       const unsigned code = l << 8 | t;
       return in(code, 0xa140, 0xa3bf) || in(code, 0xa440, 0xc67e);
     }},
    {"EUC-KR", "EUC-KR", "windows-949", [](unsigned b) { return in(b, 0x81, 0xfe); },
     // KS X 1001's symbols, full-width forms and hangul.
     [](unsigned l, unsigned t) { return in(t, 0xa1, 0xfe) && (l == 0xa1 || l == 0xa3 || in(l, 0xb0, 0xc8)); }},
}};

// The share of the names' characters beyond ASCII that are common ones, read as `candidate`.
double common_share(const Candidate& candidate, const std::vector<std::string_view>& names) {
  std::size_t characters = 0, common = 0;
  for (std::string_view name : names) {
    bool after_latin_letter = false;  // the character before is a letter of ASCII
    for (std::size_t i = 0; i < name.size();) {
      const auto byte = static_cast<unsigned char>(name[i]);
      if (byte < 0x80) {
        after_latin_letter = is_latin_letter(byte);
        ++i;
        continue;
      }
      ++characters;
      if (candidate.is_lead(byte) && i + 1 < name.size()) {
        const auto trail = static_cast<unsigned char>(name[i + 1]);
        // GB18030's four-byte forms are rare characters.
        const bool four = candidate.converter == std::string_view("GB18030") && in(trail, 0x30, 0x39);
        // A Latin word's accented letter ("Über", "niño") read with the letter after it.
        const bool inside_latin_word =
            is_latin_letter(trail) &&
            (after_latin_letter || (i + 2 < name.size() && is_latin_letter(static_cast<unsigned char>(name[i + 2]))));
        if (!four && !inside_latin_word && candidate.common(byte, trail)) ++common;
        i += four ? 4 : 2;
      } else {
        ++i;  // Shift_JIS's half-width katakana, or a stray byte
      }
      after_latin_letter = false;
    }
  }
  return characters == 0 ? 0.0 : static_cast<double>(common) / static_cast<double>(characters);
}

// The detector's confidence (0 to 100) for each candidate, over the names.
std::array<int, kCandidates.size()> detector_confidence(const std::vector<std::string_view>& names) {
  std::array<int, kCandidates.size()> confidence{};
  std::string text;
  for (auto name = names.begin(); name != names.end() && text.size() < kMaxDetectorText; ++name)
    text.append(*name).push_back('\n');
  const std::size_t once = text.size();
  while (once > 0 && text.size() + once <= kDetectorText) text.append(text, 0, once);
  UErrorCode status = U_ZERO_ERROR;
  UCharsetDetector* detector = ucsdet_open(&status);
  if (U_FAILURE(status)) return confidence;
  ucsdet_setText(detector, text.data(), static_cast<int32_t>(text.size()), &status);
  int32_t found = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(detector, &found, &status);
  for (int32_t i = 0; U_SUCCESS(status) && i < found; ++i) {
    const std::string_view name = ucsdet_getName(matches[i], &status);
    for (std::size_t c = 0; c < kCandidates.size(); ++c)
      if (name == kCandidates[c].detected_as) confidence[c] = ucsdet_getConfidence(matches[i], &status);
  }
  ucsdet_close(detector);
  return confidence;
}

bool valid_utf8(std::string_view text) { return to_valid_utf8(text) == text; }

// UTF-8 of two bytes is Latin, Greek or Cyrillic, where names use letters;
// a code page's pairs that happen to be valid UTF-8 ("图片" in GBK is "ͼƬ")
// give other characters. Three bytes and more is Asian scripts.
bool common_in_utf8(UChar32 c) {
  return c >= 0x800 || (in(c, 0xc0, 0x17f) && c != 0xd7 && c != 0xf7) || c == 0x1a0 || c == 0x1a1 || c == 0x1af ||
         c == 0x1b0 || in(c, 0x386, 0x3ce) || in(c, 0x400, 0x4ff);
}

double utf8_common_share(const std::vector<std::string_view>& names) {
  std::size_t characters = 0, common = 0;
  for (std::string_view name : names) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    for (std::int32_t i = 0; i < length;) {
      UChar32 c = 0;
      U8_NEXT(bytes, i, length, c);
      if (c < 0x80) continue;
      ++characters;
      if (common_in_utf8(c)) ++common;
    }
  }
  return characters == 0 ? 1.0 : static_cast<double>(common) / static_cast<double>(characters);
}

}  // namespace

struct NameDecoder::Converter {
  UConverter* handle;
  explicit Converter(UConverter* converter) : handle(converter) {}
  ~Converter() { ucnv_close(handle); }

  // The text in UTF-8, or nothing when a byte cannot be read and `strict`.
  std::optional<std::string> decode(std::string_view raw, bool strict) const {
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetToUnicode(handle);
    if (strict)
      ucnv_setToUCallBack(handle, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    else
      ucnv_setToUCallBack(handle, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    const icu::UnicodeString text(raw.data(), static_cast<int32_t>(raw.size()), handle, status);
    if (U_FAILURE(status)) {
      if (strict) return std::nullopt;
      return to_valid_utf8(raw);
    }
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
  }
};

NameDecoder::NameDecoder(std::string encoding, std::unique_ptr<Converter> converter)
    : encoding_(std::move(encoding)), converter_(std::move(converter)) {}
NameDecoder::NameDecoder(NameDecoder&&) noexcept = default;
NameDecoder& NameDecoder::operator=(NameDecoder&&) noexcept = default;
NameDecoder::~NameDecoder() = default;

NameDecoder NameDecoder::for_names(const std::vector<std::string_view>& names) {
  const bool all_utf8 = std::all_of(names.begin(), names.end(), valid_utf8);
  if (all_utf8 && utf8_common_share(names) >= kCommonShare) return NameDecoder("UTF-8", nullptr);
  const std::array<int, kCandidates.size()> confidence = detector_confidence(names);
  std::optional<std::size_t> best;
  std::tuple<double, int> best_rank{};
  for (std::size_t c = 0; c < kCandidates.size(); ++c) {
    const double share = common_share(kCandidates[c], names);
    if (share < kCommonShare) continue;
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(kCandidates[c].converter, &status));
    if (U_FAILURE(status)) continue;
    if (!std::all_of(names.begin(), names.end(),
                     [&converter](std::string_view name) { return converter.decode(name, true).has_value(); }))
      continue;
    // The detector only breaks ties: on a few short names it is unsure. Then the earlier candidate.
    const std::tuple<double, int> rank{share, confidence[c]};
    if (!best || rank > best_rank) {
      best = c;
      best_rank = rank;
    }
  }
  if (!best && all_utf8) return NameDecoder("UTF-8", nullptr);
  const char* shown = best ? kCandidates[*best].shown : "CP437";
  const char* converter = best ? kCandidates[*best].converter : "ibm-437";
  UErrorCode status = U_ZERO_ERROR;
  UConverter* handle = ucnv_open(converter, &status);
  if (U_FAILURE(status)) return NameDecoder("UTF-8", nullptr);
  return NameDecoder(shown, std::make_unique<Converter>(handle));
}

std::string NameDecoder::decode(std::string_view raw) const {
  if (!converter_) return to_valid_utf8(raw);
  return *converter_->decode(raw, false);
}

}  // namespace torvane

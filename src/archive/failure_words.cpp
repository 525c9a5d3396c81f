#include "archive/failure_words.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvane {
namespace {

struct Codec {
  std::uint32_t id;
  const char* name;
  bool filter;
};

// 7-Zip's codec IDs, as its archives write them.
constexpr std::array<Codec, 29> kCodecs = {{
    {0x00, "Copy", false},
    {0x03, "Delta", true},
    {0x04, "x86 (BCJ)", true},
    {0x05, "PowerPC", true},
    {0x06, "IA64", true},
    {0x07, "ARM", true},
    {0x08, "ARMT", true},
    {0x09, "SPARC", true},
    {0x0a, "ARM64", true},
    {0x0b, "RISC-V", true},
    {0x21, "LZMA2", false},
    {0x030101, "LZMA", false},
    {0x03030103, "x86 (BCJ)", true},
    {0x0303011b, "BCJ2", true},
    {0x03030205, "PowerPC", true},
    {0x03030401, "IA64", true},
    {0x03030501, "ARM", true},
    {0x03030701, "ARMT", true},
    {0x03030805, "SPARC", true},
    {0x030401, "PPMd", false},
    {0x040108, "Deflate", false},
    {0x040109, "Deflate64", false},
    {0x040202, "BZip2", false},
    {0x04f71101, "Zstandard", false},
    {0x04f71102, "Brotli", false},
    {0x04f71104, "LZ4", false},
    {0x04f71105, "LZ5", false},
    {0x04f71106, "Lizard", false},
    {0x06f10701, "AES encryption", false},
}};

std::optional<std::uint32_t> hex_at(std::string_view text, std::size_t at) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value, 16);
  if (error != std::errc() || end == text.data() + at) return std::nullopt;
  return value;
}

// "7z filter ARM64", "7z method Zstandard", or the ID when it is none of 7-Zip's.
std::string codec_named(std::uint32_t id) {
  for (const Codec& codec : kCodecs)
    if (codec.id == id) return std::string(codec.filter ? "7z filter " : "7z method ") + codec.name;
  char hex[16];
  const auto end = std::to_chars(hex, hex + sizeof hex, id, 16).ptr;
  return "7z method " + std::string(hex, end);
}

// The words for one of the library's texts, or nothing.
std::optional<Error> words_for(std::string_view text, const char* format) {
  const auto unsupported = [](std::string words) { return Error{std::move(words), ErrorKind::unsupported}; };
  const auto damaged = [](std::string words) { return Error{std::move(words), ErrorKind::damaged}; };
  for (std::string_view codec_text : {"Unexpected codec ID: ", "Unknown codec ID: "})
    if (text.starts_with(codec_text))
      if (std::optional<std::uint32_t> id = hex_at(text, codec_text.size()))
        return unsupported(codec_named(*id) + " is not supported");
  // "Unsupported filter a for 40108": a filter libarchive reads only after other methods.
  if (constexpr std::string_view filter_text = "Unsupported filter "; text.starts_with(filter_text)) {
    const std::size_t after = text.find(" for ");
    const std::optional<std::uint32_t> filter = hex_at(text, filter_text.size());
    const std::optional<std::uint32_t> method =
        after == std::string_view::npos ? std::nullopt : hex_at(text, after + 5);
    if (filter && method)
      return unsupported(codec_named(*filter) + " is not supported with " + codec_named(*method).substr(10));
  }
  if (text == "Truncated 7-Zip file body" || text == "Truncated 7-Zip file data" ||
      text.starts_with("Truncated input file") || text == "Truncated tar archive" ||
      text.starts_with("Truncated ZIP file") || text == "Truncated RAR file data")
    return damaged("the archive ends before its last entry");
  if (text == "Damaged 7-Zip archive" || text == "Malformed 7-Zip archive") return damaged("the 7z header is damaged");
  if (text == "The archive header is encrypted, but currently not supported")
    return unsupported("its list of entries is encrypted, and passwords are not supported");
  if (text == "The file content is encrypted, but currently not supported" ||
      text == "Passphrase required for this entry" || text.starts_with("Unknown encryption flag") ||
      text == "Encryption is not supported")
    return unsupported("the entry is encrypted, and passwords are not supported");
  if (constexpr std::string_view method_text = "Unsupported ZIP compression method ("; text.starts_with(method_text))
    if (std::optional<std::uint32_t> method = [&]() -> std::optional<std::uint32_t> {
          std::uint32_t value = 0;
          const auto [end, error] = std::from_chars(text.data() + method_text.size(), text.data() + text.size(), value);
          if (error != std::errc()) return std::nullopt;
          return value;
        }())
      return unsupported("ZIP method " + std::to_string(*method) + " is not supported");
  // Told by its bytes to be of `format`, yet unreadable as one.
  if (text == "Unrecognized archive format")
    return damaged(std::string("it is not a ") + format + " archive, or a damaged one");
  return std::nullopt;
}

}  // namespace

Error in_words(const Error& failure, const char* format) {
  // An entry's failure reads "\"name\": text".
  const std::string& message = failure.message;
  std::size_t text_start = 0;
  if (message.starts_with('"'))
    if (const std::size_t close = message.find("\": "); close != std::string::npos) text_start = close + 3;
  std::optional<Error> words = words_for(std::string_view(message).substr(text_start), format);
  if (!words) return failure;
  return words->prefixed(message.substr(0, text_start));
}

}  // namespace torvane

#pragma once
// Where an export lands: a file (or, for a PNG sequence, a folder) in the
// output folder, named after the caller's base name, replacing nothing.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace torvane::exports {

// `base` as a file name: "/", "\", NUL and the other control characters, and
// the characters FAT and Windows refuse (<>:"|?*), become "_", since exports
// travel to USB sticks and other systems; a name of dots alone becomes
// underscores; longer than 200 bytes, it is cut at a character boundary, so
// that " (n)" and a frame number still fit the 255-byte limit. Empty stays empty.
std::string safe_file_name(std::string_view base);

// Creates "<base><extension>" in `folder` (a folder itself when `directory`),
// or "<base> (1)<extension>", "<base> (2)<extension>", ... when it exists,
// creating `folder` first if needed. Answers the path created, which no
// other export or program can then take.
Result<std::filesystem::path> claim_output(const std::filesystem::path& folder, std::string_view base,
                                           std::string_view extension, bool directory);

}  // namespace torvane::exports

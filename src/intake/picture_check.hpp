#pragma once
// Whether a picture decodes, checked with its format's own library before the
// page gets it: WebKit's web process ends when WebGL takes a picture whose
// header reads but whose pixels do not decode, and the window goes blank.
#include <cstdint>
#include <span>

#include "platform/result.hpp"

namespace torvane {

// The largest picture read: GL's largest textures, and a bound on the check's time and memory.
inline constexpr std::int64_t kMaxPictureSide = 16384;
inline constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 26;  // 8192 × 8192

// Whether `head`, a file's first bytes (16 are enough), begins as a PNG, JPEG,
// GIF or WebP file does. Only signatures long enough that model data never
// begins so by chance count.
bool looks_like_picture(std::span<const std::uint8_t> head);

// Decodes the picture in `fd` from the file's start, chosen by its content:
// every row of a PNG, every entropy-coded block of a JPEG (at an eighth of its
// size), a WebP at an eighth of its size, the first image of a GIF. Memory is a
// few rows, the whole picture's coefficients or pixels only where the format
// needs them (a progressive JPEG, a lossless WebP), within the bounds above.
// Reads with pread, so the descriptor's offset stays where it was. The error
// says what is wrong, to follow "hero.png could not be read as a picture: ".
Status check_picture(int fd);

}  // namespace torvane

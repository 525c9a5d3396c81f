#pragma once
// Deflate64 (ZIP method 9): deflate with a 64 KiB window, length code 285
// carrying 16 extra bits, and distance codes 30 and 31. libarchive cannot
// decode it, so ZIP entries compressed with it are decoded here.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/result.hpp"

namespace torvane {

// Fills the buffer with the next compressed bytes; 0 means the input has ended.
using ByteSource = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;
// Takes the next decoded bytes, in order.
using ByteSink = std::function<Status(std::span<const std::uint8_t>)>;

// Decodes one Deflate64 stream up to its final block. Damaged or truncated
// input ends in an error, never in a crash or an endless loop.
Status inflate64(const ByteSource& source, const ByteSink& sink);

}  // namespace torvane

#include "export/frame.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <vector>

namespace torvane::exports {

namespace {

// straight[a][c]: the straight colour of premultiplied colour c at alpha a, rounded;
// colour above alpha (not a valid premultiplied value) saturates.
using Unpremultiply = std::array<std::array<std::uint8_t, 256>, 256>;

const Unpremultiply& unpremultiply_table() {
  static const Unpremultiply table = [] {
    Unpremultiply t{};
    for (int a = 1; a < 256; ++a)
      for (int c = 0; c < 256; ++c) t[a][c] = static_cast<std::uint8_t>(std::min(255, (c * 255 + a / 2) / a));
    return t;
  }();
  return table;
}

// A thread's share of a frame is at least this many pixels: fewer cost more to hand out than to do.
constexpr std::size_t kBandPixels = std::size_t{1} << 18;
constexpr unsigned kMostBands = 8;

// Output rows [first, last).
void unpack_rows(std::span<const std::uint8_t> pixels, int width, int height, bool alpha, std::uint8_t* rows,
                 std::ptrdiff_t stride, int first, int last) {
  const auto& straight = unpremultiply_table();
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  for (int y = first; y < last; ++y) {
    const std::uint8_t* in = pixels.data() + static_cast<std::size_t>(height - 1 - y) * row_bytes;
    std::uint8_t* out = rows + y * stride;
    if (!alpha) {
      std::memcpy(out, in, row_bytes);
      for (std::size_t i = 3; i < row_bytes; i += 4) out[i] = 255;
      continue;
    }
    for (std::size_t i = 0; i < row_bytes; i += 4) {
      const auto& column = straight[in[i + 3]];
      out[i] = column[in[i]];
      out[i + 1] = column[in[i + 1]];
      out[i + 2] = column[in[i + 2]];
      out[i + 3] = in[i + 3];
    }
  }
}

}  // namespace

void unpack_frame(std::span<const std::uint8_t> pixels, int width, int height, bool alpha, std::uint8_t* rows,
                  std::ptrdiff_t stride) {
  const std::size_t by_size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / kBandPixels;
  const int bands = static_cast<int>(std::clamp<std::size_t>(
      std::min<std::size_t>(by_size, std::max(1u, std::thread::hardware_concurrency())), 1, kMostBands));
  std::vector<std::jthread> helpers;
  for (int band = 1; band < bands; ++band)
    helpers.emplace_back(unpack_rows, pixels, width, height, alpha, rows, stride, height * band / bands,
                         height * (band + 1) / bands);
  unpack_rows(pixels, width, height, alpha, rows, stride, 0, height / bands);
}

}  // namespace torvane::exports

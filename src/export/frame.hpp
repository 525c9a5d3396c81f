#pragma once
// The layout of the frames the page sends: width × height pixels of 8-bit
// RGBA, rows bottom-up, colour premultiplied by alpha. That is what WebGL's
// readPixels gives of a canvas drawn with premultiplied alpha (the default),
// so the page sends it as read; the service flips and un-premultiplies on its
// worker, off the page's thread.
#include <cstddef>
#include <cstdint>
#include <span>

namespace torvane::exports {

inline std::size_t frame_bytes(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

// Writes `pixels` (the page's layout) as straight-alpha RGBA, rows top-down,
// `stride` bytes apart, into `rows`. Without `alpha` the colour is kept as
// drawn over black and every pixel is opaque. Large frames are shared among
// a few threads, by rows.
void unpack_frame(std::span<const std::uint8_t> pixels, int width, int height, bool alpha, std::uint8_t* rows,
                  std::ptrdiff_t stride);

}  // namespace torvane::exports

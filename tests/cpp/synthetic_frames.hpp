#pragma once
// A moving test picture in the page's frame layout (rows bottom-up,
// premultiplied alpha), for the export tests and the export benchmark:
// a colour gradient sliding one step a frame, transparent corners, and two
// fixed patches, one opaque and one half transparent, in the upper half.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace torvane::testing {

struct Rgba {
  int r, g, b, a;
};

// Where the picture puts what the tests look for, in top-down coordinates.
struct FrameLayout {
  int width, height;
  int corner() const { return std::max(2, std::min(width, height) / 8); }
  int patch() const { return std::max(4, std::min(width, height) / 6); }
  // The opaque patch's top left corner, and the half transparent one's to its right.
  int patch_x() const { return width / 4; }
  int patch_y() const { return height / 6; }
  int half_x() const { return width / 4 + patch() + patch() / 2; }
  bool in_corner(int x, int y) const {
    return (x < corner() || x >= width - corner()) && (y < corner() || y >= height - corner());
  }
};

inline constexpr Rgba kPatchColour{30, 160, 220, 255};
inline constexpr Rgba kHalfColour{240, 60, 20, 128};  // straight

// Frame `index` of `count`: the gradient completes one cycle over the count.
inline std::vector<std::uint8_t> synthetic_frame(const FrameLayout& layout, int index, int count) {
  const int w = layout.width, h = layout.height, patch = layout.patch();
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  const double phase = 2 * M_PI * index / count;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = pixels.data() + static_cast<std::size_t>(h - 1 - y) * w * 4;
    for (int x = 0; x < w; ++x) {
      Rgba c{0, 0, 0, 0};
      const bool opaque_patch = x >= layout.patch_x() && x < layout.patch_x() + patch && y >= layout.patch_y() &&
                                y < layout.patch_y() + patch;
      const bool half_patch =
          x >= layout.half_x() && x < layout.half_x() + patch && y >= layout.patch_y() && y < layout.patch_y() + patch;
      if (opaque_patch) {
        c = kPatchColour;
      } else if (half_patch) {
        c = kHalfColour;
      } else if (!layout.in_corner(x, y)) {
        const double t = 2 * M_PI * (x + y) / (w + h) + phase;
        c = {static_cast<int>(128 + 100 * std::sin(t)), static_cast<int>(40 + 170.0 * y / h),
             static_cast<int>(128 + 100 * std::cos(t)), 255};
      }
      std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
      p[0] = static_cast<std::uint8_t>((c.r * c.a + 127) / 255);
      p[1] = static_cast<std::uint8_t>((c.g * c.a + 127) / 255);
      p[2] = static_cast<std::uint8_t>((c.b * c.a + 127) / 255);
      p[3] = static_cast<std::uint8_t>(c.a);
    }
  }
  return pixels;
}

}  // namespace torvane::testing

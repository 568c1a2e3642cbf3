#pragma once
// PNG decoding for the built-in art. Pure; any thread.

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

// Non-premultiplied 8-bit pixels, rows top to bottom, each R, G, B, A.
struct tarvRgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// Any PNG becomes RGBA; an error for data that is not a PNG or has no pixels.
[[nodiscard]] tarvResult<tarvRgbaImage> tarvDecodePng(std::span<const std::uint8_t> png);

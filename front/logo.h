#pragma once
// The logo in the header band: chosen by DPI, blended once onto the band's colour, kept in a
// memory DC so that painting is a plain copy. Window thread (the blend is pure).

#include <cstdint>
#include <span>
#include <vector>

#include "front/window.h"

// The header band's colour, which the logo is blended onto.
inline constexpr std::uint8_t kTarvHeaderR = 20;
inline constexpr std::uint8_t kTarvHeaderG = 18;
inline constexpr std::uint8_t kTarvHeaderB = 15;

// Which rendition a DPI uses: 0 up to 120, 1 up to 180, 2 above.
[[nodiscard]] int tarvLogoRendition(int dpi);

// One channel: (c * a + header * (255 - a) + 127) / 255.
[[nodiscard]] std::uint8_t tarvCompositeLogoPixel(std::uint8_t c, std::uint8_t alpha,
                                                  std::uint8_t header);
// RGBA in, opaque BGRA out (a new buffer of the same size).
[[nodiscard]] std::vector<std::uint8_t> tarvCompositeLogo(std::span<const std::uint8_t> rgba,
                                                          int width, int height);

// Releases the logo (the old object back, the bitmap, the DC); all logo fields become 0.
void tarvDropLogo(tarvWindow& w);
// Drops the old logo and prepares the one for the DPI; without a logo on any failure.
void tarvApplyLogo(tarvWindow& w, int dpi);

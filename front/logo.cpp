#include "front/logo.h"

#include <cstring>

#include "front/embedded.h"
#include "front/png_image.h"

int tarvLogoRendition(int dpi) {
  if (dpi <= 120) return 0;
  if (dpi <= 180) return 1;
  return 2;
}

std::uint8_t tarvCompositeLogoPixel(std::uint8_t c, std::uint8_t alpha, std::uint8_t header) {
  const unsigned v = (c * unsigned{alpha} + header * (255u - alpha) + 127u) / 255u;
  return static_cast<std::uint8_t>(v);
}

std::vector<std::uint8_t> tarvCompositeLogo(std::span<const std::uint8_t> rgba, int width,
                                            int height) {
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<std::uint8_t> bgra(count * 4);
  for (std::size_t i = 0; i < count && i * 4 + 3 < rgba.size(); ++i) {
    const std::uint8_t* p = &rgba[i * 4];
    const std::uint8_t a = p[3];
    bgra[i * 4 + 0] = tarvCompositeLogoPixel(p[2], a, kTarvHeaderB);
    bgra[i * 4 + 1] = tarvCompositeLogoPixel(p[1], a, kTarvHeaderG);
    bgra[i * 4 + 2] = tarvCompositeLogoPixel(p[0], a, kTarvHeaderR);
    bgra[i * 4 + 3] = 255;
  }
  return bgra;
}

void tarvDropLogo(tarvWindow& w) {
  // Members go in the order Windows needs: old object back, bitmap, DC.
  w.logo.selection.reset();
  w.logo.bitmap.reset();
  w.logo.dc.reset();
  w.logo.width = 0;
  w.logo.height = 0;
}

void tarvApplyLogo(tarvWindow& w, int dpi) {
  tarvDropLogo(w);
  const auto image = tarvDecodePng(tarvLogoPng(tarvLogoRendition(dpi)));
  if (!image) return;
  const std::vector<std::uint8_t> bgra =
      tarvCompositeLogo(image->pixels, image->width, image->height);

  tarvBitmapInfo info;
  info.header.size = 40;
  info.header.width = image->width;
  info.header.height = -image->height;  // top-down rows
  info.header.planes = 1;
  info.header.bitCount = 32;
  info.header.compression = kBiRgb;

  tarvMemoryDC dc(w.api.createCompatibleDC(tarvHdc::none), {&w.api});
  if (!dc) return;
  void* bits = nullptr;
  tarvGdiObject bitmap(w.api.createDIBSection(dc.get(), info, kDibRgbColors, &bits), {&w.api});
  if (!bitmap || !bits) return;  // the owners release what was made
  tarvSelection selection(w.api, dc.get(), bitmap.get());
  std::memcpy(bits, bgra.data(), bgra.size());

  w.logo.dc = std::move(dc);
  w.logo.bitmap = std::move(bitmap);
  w.logo.selection = std::move(selection);
  w.logo.width = image->width;
  w.logo.height = image->height;
}

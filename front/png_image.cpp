#include "front/png_image.h"

#include <climits>
#include <memory>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
#include <stb_image.h>

tarvResult<tarvRgbaImage> tarvDecodePng(std::span<const std::uint8_t> png) {
  if (png.empty() || png.size() > INT_MAX) return tarvFail("png: no data");
  int width = 0;
  int height = 0;
  int channels = 0;
  const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels,
                            4),
      &stbi_image_free);
  if (!pixels) return tarvFail(std::string("png: ") + stbi_failure_reason());
  if (width < 1 || height < 1) return tarvFail("png: empty image");
  tarvRgbaImage image;
  image.width = width;
  image.height = height;
  const auto* first = pixels.get();
  image.pixels.assign(first, first + static_cast<std::size_t>(width) * height * 4);
  return image;
}

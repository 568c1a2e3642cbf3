#include "front/logo.h"

#include <gtest/gtest.h>

#include "front/embedded.h"
#include "front/png_image.h"
#include "front/testing/front_test_support.h"

namespace {

TEST(LogoBlendTest, EdgeValues) {
  // alpha 0: the band colour exactly; alpha 255: the colour itself; red 255 at 128: 138.
  EXPECT_EQ(tarvCompositeLogoPixel(255, 0, 20), 20);
  EXPECT_EQ(tarvCompositeLogoPixel(7, 255, 20), 7);
  EXPECT_EQ(tarvCompositeLogoPixel(255, 128, 20), 138);
  EXPECT_EQ(tarvCompositeLogoPixel(0, 128, 15), 7);
}

TEST(LogoBlendTest, RgbaBecomesOpaqueBgra) {
  const std::vector<std::uint8_t> rgba = {
      200, 100, 50, 0,    // transparent
      200, 100, 50, 255,  // opaque
      255, 0,   0,  128,  // half red
  };
  const std::vector<std::uint8_t> copy = rgba;
  const auto bgra = tarvCompositeLogo(rgba, 3, 1);
  const std::vector<std::uint8_t> expected = {15, 18, 20, 255, 50, 100, 200, 255, 7, 9, 138, 255};
  EXPECT_EQ(bgra, expected);
  EXPECT_EQ(rgba, copy);
}

TEST(LogoArtTest, BuiltInRenditionsDecodeAtTheirSizes) {
  const std::pair<int, int> sizes[] = {{247, 72}, {370, 108}, {493, 144}};
  for (int i = 0; i < kTarvLogoRenditions; ++i) {
    const auto image = tarvDecodePng(tarvLogoPng(i));
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(image->width, sizes[i].first);
    EXPECT_EQ(image->height, sizes[i].second);
    // Transparent corners, something opaque inside.
    EXPECT_EQ(image->pixels[3], 0);
    bool opaque = false;
    for (std::size_t p = 3; p < image->pixels.size(); p += 4) opaque |= image->pixels[p] == 255;
    EXPECT_TRUE(opaque);
  }
  EXPECT_FALSE(tarvDecodePng(std::vector<std::uint8_t>{1, 2, 3}));
}

class LogoTest : public tarvFrontTest {
 protected:
  void SetUp() override { open(); }
};

TEST_F(LogoTest, PreparedIntoATopDownDibSelectedIntoAMemoryDc) {
  ASSERT_TRUE(w->logo.dc);
  const auto* dc = sim->dc(w->logo.dc.get());
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(dc->bitmap, w->logo.bitmap.get());
  const auto* bitmap = sim->gdi(w->logo.bitmap.get());
  EXPECT_EQ(bitmap->bitmapHeader.width, 247);
  EXPECT_EQ(bitmap->bitmapHeader.height, -72);
  EXPECT_EQ(bitmap->bitmapHeader.compression, kBiRgb);
  // The top-left pixel is transparent in the art: the band colour, opaque.
  EXPECT_EQ(std::vector<std::uint8_t>(bitmap->pixels.begin(), bitmap->pixels.begin() + 4),
            (std::vector<std::uint8_t>{15, 18, 20, 255}));
}

TEST_F(LogoTest, DropReleasesEverythingInOrder) {
  tarvDropLogo(*w);
  EXPECT_EQ(sim->liveMemoryDCs(), 0);
  EXPECT_EQ(w->logo.width, 0);
  EXPECT_FALSE(w->logo.dc);
  tarvDropLogo(*w);  // twice is harmless
}

TEST_F(LogoTest, FailuresLeaveNoLogoAndNoLeak) {
  const int before = sim->liveGdiObjects();
  sim->failCompatibleDC = true;
  tarvApplyLogo(*w, 96);
  EXPECT_FALSE(w->logo.dc);
  sim->failCompatibleDC = false;
  sim->failDibSection = true;
  tarvApplyLogo(*w, 96);
  EXPECT_FALSE(w->logo.dc);
  EXPECT_EQ(w->logo.width, 0);
  EXPECT_EQ(sim->liveMemoryDCs(), 0);
  EXPECT_EQ(sim->liveGdiObjects(), before - 1);  // the old bitmap went with the old logo
}

}  // namespace

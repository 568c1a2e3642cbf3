#include "front/layout.h"

#include <gtest/gtest.h>

#include "front/fonts.h"
#include "front/testing/front_test_support.h"

namespace {

class LayoutTest : public tarvFrontTest {
 protected:
  void SetUp() override { open(); }
};

struct LayoutCase {
  std::uint32_t dpi;
  std::int32_t width, height;
  // terms, label, session, state, warning, log, help, zadig, copy, close
  tarvBox boxes[10];
};

TEST_F(LayoutTest, PlacesEveryControlForTheDpi) {
  const LayoutCase cases[] = {
      {96,
       860,
       700,
       {{20, 116, 820, 140},
        {20, 268, 820, 20},
        {20, 288, 820, 56},
        {20, 344, 820, 44},
        {20, 392, 820, 56},
        {20, 460, 820, 174},
        {20, 646, 120, 34},
        {150, 646, 220, 34},
        {380, 646, 170, 34},
        {720, 646, 120, 34}}},
      {120,
       1075,
       875,
       {{25, 145, 1025, 175},
        {25, 335, 1025, 25},
        {25, 360, 1025, 70},
        {25, 430, 1025, 55},
        {25, 490, 1025, 70},
        {25, 575, 1025, 217},
        {25, 807, 150, 43},
        {188, 807, 275, 43},
        {476, 807, 213, 43},
        {900, 807, 150, 43}}},
      {144,
       1290,
       1050,
       {{30, 174, 1230, 210},
        {30, 402, 1230, 30},
        {30, 432, 1230, 84},
        {30, 516, 1230, 66},
        {30, 588, 1230, 84},
        {30, 690, 1230, 261},
        {30, 969, 180, 51},
        {225, 969, 330, 51},
        {570, 969, 255, 51},
        {1080, 969, 180, 51}}},
      {192,
       1720,
       1400,
       {{40, 232, 1640, 280},
        {40, 536, 1640, 40},
        {40, 576, 1640, 112},
        {40, 688, 1640, 88},
        {40, 784, 1640, 112},
        {40, 920, 1640, 348},
        {40, 1292, 240, 68},
        {300, 1292, 440, 68},
        {760, 1292, 340, 68},
        {1440, 1292, 240, 68}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.dpi);
    tarvApplyDPI(*w, static_cast<int>(c.dpi));
    client(c.width, c.height);
    const tarvHwnd controls[] = {w->terms, w->sessionLabel, w->session,  w->state,   w->warning,
                                 w->log,   w->helpBtn,      w->zadigBtn, w->copyBtn, w->closeBtn};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(tarvBoxOf(rectOf(controls[i])), c.boxes[i]) << i;
  }
}

TEST_F(LayoutTest, TermsTakeAFifthOfTheHeightButNoLessThanAButtonWidth) {
  client(860, 1000);
  EXPECT_EQ(tarvBoxOf(rectOf(w->terms)).height, 200);
  client(860, 600);
  EXPECT_EQ(tarvBoxOf(rectOf(w->terms)).height, 120);
}

// The controls of the column, top to bottom, and the row of buttons, left to right.
struct Placed {
  tarvBox terms, label, session, state, warning, log, help, zadig, copy, close;
};

struct ShortCase {
  std::int32_t height;
  std::int32_t terms, log, termsY, buttonsY, band;
};

// Below the full layout (566 high at 96 DPI) the terms give up height first, then the log,
// then the gaps, then the header band; the buttons stay at the bottom edge throughout.
TEST_F(LayoutTest, AShortClientTakesHeightFromTheTermsAndTheLogFirst) {
  const ShortCase cases[] = {
      {566, 120, 60, 116, 512, 96},  // the full layout's least
      {500, 54, 60, 116, 446, 96},   // the terms give up
      {490, 48, 56, 116, 436, 96},   // then the log
      {434, 48, 48, 104, 392, 96},   // then the gaps and margins
      {410, 48, 48, 80, 368, 72},    // then the band: every control at its least
  };
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(c.height);
    client(860, c.height);
    EXPECT_EQ(tarvBoxOf(rectOf(w->terms)).height, c.terms);
    EXPECT_EQ(tarvBoxOf(rectOf(w->log)).height, c.log);
    EXPECT_EQ(tarvBoxOf(rectOf(w->terms)).y, c.termsY);
    EXPECT_EQ(tarvBoxOf(rectOf(w->helpBtn)).y, c.buttonsY);
    EXPECT_EQ(w->headerBand, c.band);
    // The fixed lines keep their heights, and the buttons their widths.
    EXPECT_EQ(tarvBoxOf(rectOf(w->session)).height, 56);
    EXPECT_EQ(tarvBoxOf(rectOf(w->warning)).height, 56);
    EXPECT_EQ(tarvBoxOf(rectOf(w->zadigBtn)).width, 220);
    // Nothing overlaps, and the button row ends inside the client area.
    const tarvHwnd column[] = {w->terms,   w->sessionLabel, w->session, w->state,
                               w->warning, w->log,          w->closeBtn};
    for (std::size_t i = 1; i < std::size(column); ++i) {
      EXPECT_LE(rectOf(column[i - 1]).bottom, rectOf(column[i]).top) << i;
    }
    EXPECT_LE(rectOf(w->closeBtn).bottom, c.height);
    EXPECT_EQ(tarvLayoutMinimum(1.0).y, 410);
  }
}

TEST_F(LayoutTest, ANarrowClientTakesWidthFromTheMarginsThenTheButtons) {
  const tarvPoint least = tarvLayoutMinimum(1.0);
  EXPECT_EQ(least.x, 8 + 96 + 6 + 184 + 6 + 144 + 6 + 96 + 8);
  for (const std::int32_t width : {700, 670, 600, least.x}) {
    SCOPED_TRACE(width);
    client(width, 600);
    const tarvHwnd row[] = {w->helpBtn, w->zadigBtn, w->copyBtn, w->closeBtn};
    EXPECT_GE(rectOf(row[0]).left, 0);
    for (std::size_t i = 1; i < std::size(row); ++i) {
      EXPECT_LT(rectOf(row[i - 1]).right, rectOf(row[i]).left) << i;
    }
    EXPECT_LE(rectOf(w->closeBtn).right, width);
    EXPECT_EQ(rectOf(w->terms).left, rectOf(w->helpBtn).left);
    EXPECT_EQ(rectOf(w->log).right, rectOf(w->closeBtn).right);
  }
  client(670, 600);  // the margins and gaps suffice: the buttons keep their widths
  EXPECT_EQ(tarvBoxOf(rectOf(w->zadigBtn)).width, 220);
  client(least.x, 600);
  EXPECT_EQ(tarvBoxOf(rectOf(w->zadigBtn)).width, 184);
  EXPECT_EQ(tarvBoxOf(rectOf(w->helpBtn)), (tarvBox{8, 600 - 20 - 34, 96, 34}));
}

TEST_F(LayoutTest, ATinyClientOverlapsButKeepsTheButtonsAtTheBottom) {
  client(100, 200);
  EXPECT_EQ(tarvBoxOf(rectOf(w->terms)).width, 200);
  EXPECT_EQ(tarvBoxOf(rectOf(w->log)).height, 48);
  EXPECT_EQ(tarvBoxOf(rectOf(w->helpBtn)).y, 200 - 8 - 34);
  EXPECT_EQ(tarvBoxOf(rectOf(w->closeBtn)).x, 100 - 8 - 96);
}

TEST_F(LayoutTest, MinimisedClientLeavesControlsWhereTheyAre) {
  client(860, 700);
  const tarvRect before = rectOf(w->log);
  client(0, 0);
  EXPECT_EQ(rectOf(w->log), before);
}

TEST_F(LayoutTest, NegativeSizesBecomeZero) {
  tarvMoveControl(*sim, w->log, 5, 6, -3, -4);
  EXPECT_EQ(tarvBoxOf(rectOf(w->log)), (tarvBox{5, 6, 0, 0}));
  tarvMoveControl(*sim, tarvHwnd::none, 0, 0, 1, 1);  // nothing
}

struct FontCase {
  double points;
  int weight;
  int h96, h120, h144;
  tarvGdiObject tarvWindow::*field;
};

TEST_F(LayoutTest, SixFontsPerDpi) {
  const FontCase cases[] = {
      {10.5, 400, -14, -18, -21, &tarvWindow::fontBody},
      {15, 600, -20, -25, -30, &tarvWindow::fontHeader},
      {10, 400, -13, -17, -20, &tarvWindow::fontLabel},
      {36, 700, -48, -60, -72, &tarvWindow::fontSession},
      {11.5, 600, -15, -19, -23, &tarvWindow::fontState},
      {10.5, 600, -14, -18, -21, &tarvWindow::fontWarning},
  };
  for (const auto& [dpi, column] : {std::pair{96, 0}, std::pair{120, 1}, std::pair{144, 2}}) {
    tarvApplyDPI(*w, dpi);
    for (const FontCase& c : cases) {
      const auto* font = sim->gdi(((*w).*(c.field)).get());
      ASSERT_NE(font, nullptr);
      const int expected = column == 0 ? c.h96 : column == 1 ? c.h120 : c.h144;
      EXPECT_EQ(font->height, expected) << c.points << " pt at " << dpi;
      EXPECT_EQ(tarvFontHeight(dpi, c.points), expected);
      EXPECT_EQ(font->weight, c.weight);
      EXPECT_EQ(font->face, u"Segoe UI");
      EXPECT_EQ(font->quality, kClearTypeQuality);
    }
  }
  // Each control carries its font; the fonts of earlier DPIs are gone.
  EXPECT_EQ(sim->window(w->session)->font, w->fontSession.get());
  EXPECT_EQ(sim->window(w->closeBtn)->font, w->fontBody.get());
  EXPECT_EQ(sim->window(w->warning)->font, w->fontWarning.get());
  EXPECT_EQ(sim->liveGdiObjects(), 3 + 6 + 1);  // brushes, fonts, the logo's bitmap
}

TEST_F(LayoutTest, LowDpiCountsAs96) {
  for (const int dpi : {0, 30}) {
    tarvApplyDPI(*w, dpi);
    EXPECT_EQ(w->dpi, 96);
    EXPECT_EQ(w->scale, 1.0);
  }
}

struct LogoCase {
  int dpi;
  std::int32_t width, height;
};

TEST_F(LayoutTest, LogoRenditionFollowsTheDpi) {
  for (const LogoCase c :
       {LogoCase{96, 247, 72}, LogoCase{120, 247, 72}, LogoCase{121, 370, 108},
        LogoCase{144, 370, 108}, LogoCase{180, 370, 108}, LogoCase{192, 493, 144}}) {
    tarvApplyDPI(*w, c.dpi);
    EXPECT_EQ(w->logo.width, c.width) << c.dpi;
    EXPECT_EQ(w->logo.height, c.height) << c.dpi;
  }
  EXPECT_EQ(sim->liveMemoryDCs(), 1);
}

struct MinTrackCase {
  double scale;
  std::int32_t x, y;
};

TEST_F(LayoutTest, MinimumTrackSize) {
  for (const MinTrackCase c : {MinTrackCase{1.0, 780, 640}, MinTrackCase{1.25, 975, 800},
                               MinTrackCase{1.5, 1170, 960}, MinTrackCase{0, 780, 640}}) {
    w->scale = c.scale;
    tarvMinMaxInfo info;
    EXPECT_EQ(send(kWmGetMinMaxInfo, 0, reinterpret_cast<tarvLParam>(&info)), 0);
    EXPECT_EQ(info.ptMinTrackSize, (tarvPoint{c.x, c.y})) << c.scale;
  }
  EXPECT_EQ(send(kWmGetMinMaxInfo, 0, 0), 0);  // no record: nothing to fill
}

struct SmallAreaCase {
  tarvRect area;
  std::int32_t x, y;
};

// A work area smaller than the full minimum lowers it to the work area's size, but never below
// the frame around the least layout.
TEST_F(LayoutTest, MinimumTrackSizeOnASmallWorkArea) {
  tarvApplyDPI(*w, 144);
  const tarvPoint least = tarvLayoutMinimum(1.5);
  const SmallAreaCase cases[] = {
      {{0, 0, 1366, 728}, 1170, 728},
      {{0, 0, 1024, 1000}, 1024, 960},
      {{0, 0, 1366, 500}, 1170, least.y + sim->frameHeight},
      {{0, 0, 600, 500}, least.x + sim->frameWidth, least.y + sim->frameHeight},
  };
  for (const SmallAreaCase& c : cases) {
    sim->workArea = c.area;
    tarvMinMaxInfo info;
    send(kWmGetMinMaxInfo, 0, reinterpret_cast<tarvLParam>(&info));
    EXPECT_EQ(info.ptMinTrackSize, (tarvPoint{c.x, c.y})) << c.area.right << "x" << c.area.bottom;
  }
  sim->workArea = std::nullopt;
  tarvMinMaxInfo info;
  send(kWmGetMinMaxInfo, 0, reinterpret_cast<tarvLParam>(&info));
  EXPECT_EQ(info.ptMinTrackSize, (tarvPoint{1170, 960}));
}

TEST_F(LayoutTest, WmSizeLaysOutAndRepaints) {
  sim->invalidations.clear();
  client(860, 700);
  EXPECT_EQ(tarvBoxOf(rectOf(w->closeBtn)), (tarvBox{720, 646, 120, 34}));
  ASSERT_FALSE(sim->invalidations.empty());
  EXPECT_EQ(sim->invalidations.back(), std::make_pair(w->hwnd, true));
}

}  // namespace

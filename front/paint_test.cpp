#include "front/paint.h"

#include <gtest/gtest.h>

#include "front/event_bridge.h"
#include "front/layout.h"
#include "front/testing/front_test_support.h"

namespace {

class PaintTest : public tarvFrontTest {
 protected:
  void SetUp() override { open(); }
};
using Draw = tarvSimWinApi::Draw;

TEST_F(PaintTest, BackgroundBandLogoAndVersionLine) {
  client(860, 700);
  const auto& draws = sim->paint(w->hwnd);
  ASSERT_EQ(draws.size(), 4u);
  EXPECT_EQ(draws[0].kind, Draw::Kind::fill);
  EXPECT_EQ(draws[0].rect, (tarvRect{0, 0, 860, 700}));
  EXPECT_EQ(draws[0].brush, w->brushLight.get());
  EXPECT_EQ(draws[1].kind, Draw::Kind::fill);
  EXPECT_EQ(draws[1].rect, (tarvRect{0, 0, 860, 96}));
  EXPECT_EQ(draws[1].brush, w->brushHeader.get());
  EXPECT_EQ(draws[2].kind, Draw::Kind::blit);
  EXPECT_EQ(draws[2].rect, (tarvRect{20, 12, 20 + 247, 12 + 72}));
  EXPECT_EQ(draws[2].source, w->logo.dc.get());
  EXPECT_EQ(draws[3].kind, Draw::Kind::text);
  EXPECT_EQ(draws[3].text, u"Сервисное подключение к прицелу · версия 0.4.0");
  EXPECT_EQ(draws[3].rect, (tarvRect{20 + 247 + 16, 0, 840, 96}));
  EXPECT_EQ(draws[3].format, 0x8824u);
  EXPECT_EQ(draws[3].font, w->fontHeader.get());
  EXPECT_EQ(draws[3].textColor, tarvRgb(232, 230, 227));
  EXPECT_EQ(draws[3].bkMode, kTransparent);
  EXPECT_EQ(sim->paints, 1);  // EndPaint came, with the old font back (checked by the sim)
}

TEST_F(PaintTest, BandAt144DpiAndAShortClient) {
  tarvApplyDPI(*w, 144);
  client(1290, 1050);
  const auto& draws = sim->paint(w->hwnd);
  ASSERT_EQ(draws.size(), 4u);
  EXPECT_EQ(draws[1].rect, (tarvRect{0, 0, 1290, 144}));
  EXPECT_EQ(draws[2].rect, (tarvRect{30, 18, 30 + 370, 18 + 108}));
  // Too short for the full layout: the band narrows as far as the logo's height.
  client(1290, 120);
  EXPECT_EQ(sim->paint(w->hwnd)[1].rect, (tarvRect{0, 0, 1290, 108}));
  EXPECT_EQ(sim->paint(w->hwnd)[2].rect, (tarvRect{30, 0, 30 + 370, 108}));
  client(1290, 100);
  EXPECT_EQ(sim->paint(w->hwnd)[1].rect, (tarvRect{0, 0, 1290, 100}));
  EXPECT_EQ(sim->paint(w->hwnd)[2].rect.top, 0);  // never above the band
}

TEST_F(PaintTest, WithoutLogoTheLineStartsAtTheMargin) {
  sim->failDibSection = true;
  tarvApplyDPI(*w, 96);
  EXPECT_EQ(sim->liveMemoryDCs(), 0);
  client(860, 700);
  const auto& draws = sim->paint(w->hwnd);
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[2].kind, Draw::Kind::text);
  EXPECT_EQ(draws[2].rect.left, 36);
}

TEST_F(PaintTest, NoLineWhenTheBandIsTooNarrow) {
  client(200, 700);
  const auto& draws = sim->paint(w->hwnd);
  ASSERT_EQ(draws.size(), 3u);  // 20 + 247 + 16 is past 200 - 20
  EXPECT_EQ(draws[2].kind, Draw::Kind::blit);
}

TEST_F(PaintTest, NoPaintDcNoDrawing) {
  sim->failBeginPaint = true;
  EXPECT_TRUE(sim->paint(w->hwnd).empty());
  EXPECT_EQ(sim->paints, 0);
}

TEST_F(PaintTest, EraseBackgroundIsLeftToPaint) {
  EXPECT_EQ(send(kWmEraseBkgnd), 1);
}

struct AccentCase {
  const char* phase;
  bool finished;
  bool failed;
  bool accent;
};

TEST_F(PaintTest, StaticColoursAndTheAccentRule) {
  const AccentCase cases[] = {
      {"access", false, false, true},    {"finished", true, false, true},
      {"finished", true, true, false},   {"waiting-claim", false, false, false},
      {"accepted", false, false, false}, {"access", true, true, true},
  };
  for (const AccentCase& c : cases) {
    tarvUIStatus status;
    status.Phase = c.phase;
    status.Finished = c.finished;
    status.Failed = c.failed;
    tarvApplyStatus(*w, status);
    EXPECT_EQ(w->accentState, c.accent) << c.phase << c.finished << c.failed;
    EXPECT_EQ(tarvStaticTextColor(*w, w->state),
              c.accent ? tarvRgb(242, 101, 34) : tarvRgb(31, 31, 31));
  }
  EXPECT_EQ(tarvStaticTextColor(*w, w->session), tarvRgb(242, 101, 34));
  EXPECT_EQ(tarvStaticTextColor(*w, w->warning), tarvRgb(179, 38, 30));
  EXPECT_EQ(tarvStaticTextColor(*w, w->log), tarvRgb(31, 31, 31));
  EXPECT_EQ(tarvStaticTextColor(*w, w->terms), tarvRgb(31, 31, 31));
}

TEST_F(PaintTest, ColourMessagesSetTheDcAndAnswerTheBrush) {
  tarvMemoryDC dc(sim->createCompatibleDC(tarvHdc::none), {sim.get()});
  const auto hdc = static_cast<tarvWParam>(dc.get());
  EXPECT_EQ(send(kWmCtlColorStatic, hdc, static_cast<tarvLParam>(w->warning)),
            static_cast<tarvLResult>(w->brushLight.get()));
  EXPECT_EQ(sim->dc(dc.get())->textColor, tarvRgb(179, 38, 30));
  EXPECT_EQ(sim->dc(dc.get())->bkColor, tarvRgb(247, 245, 242));
  EXPECT_EQ(sim->dc(dc.get())->bkMode, kOpaque);
  EXPECT_EQ(send(kWmCtlColorEdit, hdc, 0), static_cast<tarvLResult>(w->brushWhite.get()));
  EXPECT_EQ(sim->dc(dc.get())->textColor, tarvRgb(31, 31, 31));
  EXPECT_EQ(sim->dc(dc.get())->bkColor, tarvRgb(255, 255, 255));
}

}  // namespace

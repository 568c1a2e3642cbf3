#include "front/help.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "front/embedded.h"
#include "front/layout.h"
#include "front/testing/front_test_support.h"
#include "front/text.h"

namespace {

TEST(InstructionsTest, SevenSectionsIn68Lines) {
  const std::string_view text = tarvInstructionsText();
  EXPECT_EQ(text.size(), 5753u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 68);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find("\r"), std::string_view::npos);
  EXPECT_TRUE(text.starts_with("Tarvel — сервисное подключение к прицелу\n"));
  for (const char* heading :
       {"\n\nОткуда брать комплект\n", "\n\nКак подключиться\n", "\n\nЧто видит инженер\n",
        "\n\nКак завершить\n", "\n\nЕсли прицел не виден\n", "\n\nЧто остаётся на компьютере\n"}) {
    EXPECT_NE(text.find(heading), std::string_view::npos) << heading;
  }
  for (const char* needle :
       {"Get-FileHash Tarvel-Remote-Support.zip", "https://zadig.akeo.ie/", "«Инструкция»",
        "«Подробнее» → «Выполнить в любом случае»", "«Номер сеанса: 4827»",
        "%LOCALAPPDATA%\\Tarvel\\service", "last-session.log", "«Сохранить пресет Zadig»",
        "«Копировать журнал»"}) {
    EXPECT_NE(text.find(needle), std::string_view::npos) << needle;
  }
}

class HelpTest : public tarvFrontTest {
 protected:
  void SetUp() override { open(); }
};

TEST_F(HelpTest, OpensOneOwnedWindowWithTheInstructions) {
  ASSERT_TRUE(sim->click(w->helpBtn));
  ASSERT_NE(w->helpHwnd, tarvHwnd::none);
  const auto* help = sim->window(w->helpHwnd);
  EXPECT_EQ(help->className, kTarvHelpClassName);
  EXPECT_EQ(sim->textOf(w->helpHwnd), "Tarvel — инструкция");
  EXPECT_EQ(help->parent, w->hwnd);  // owned by the main window
  EXPECT_EQ(tarvBoxOf(help->rect).width, 780);
  EXPECT_EQ(tarvBoxOf(help->rect).height, 720);
  EXPECT_TRUE(help->visible);
  EXPECT_EQ(sim->classes[kTarvHelpClassName].hbrBackground, w->brushWhite.get());

  const auto* edit = sim->window(w->helpEdit);
  EXPECT_EQ(edit->style, 0x50210944u);
  EXPECT_EQ(edit->exStyle, 0x200u);
  EXPECT_EQ(sim->textOf(w->helpEdit), tarvCleanText(tarvInstructionsText(), true));
  EXPECT_EQ(edit->font, w->fontBody.get());
  EXPECT_EQ(tarvBoxOf(edit->rect), (tarvBox{12, 12, 780 - 16 - 24, 720 - 39 - 24}));
  EXPECT_EQ(sim->focus, w->helpEdit);

  const tarvHwnd first = w->helpHwnd;
  sim->setFocus(w->log);
  sim->click(w->helpBtn);
  EXPECT_EQ(w->helpHwnd, first);
  EXPECT_EQ(sim->focus, w->helpEdit);
}

TEST_F(HelpTest, ClosedAndOpenedAgain) {
  sim->click(w->helpBtn);
  const tarvHwnd first = w->helpHwnd;
  sim->sendMessageW(first, kWmClose, 0, 0);
  EXPECT_FALSE(sim->alive(first));
  EXPECT_EQ(w->helpHwnd, tarvHwnd::none);
  EXPECT_EQ(w->helpEdit, tarvHwnd::none);
  sim->click(w->helpBtn);
  EXPECT_NE(w->helpHwnd, tarvHwnd::none);
  EXPECT_NE(w->helpHwnd, first);
  EXPECT_TRUE(w->helpClass);
}

// Closing the help window activates the main window again; its control that had the focus
// gets it back, not the window itself (whose next Tab would select the whole terms text).
TEST_F(HelpTest, TheFocusComesBackWhenTheHelpWindowCloses) {
  for (const tarvHwnd had : {w->helpBtn, w->log}) {
    sim->setFocus(had);
    ASSERT_TRUE(sim->click(w->helpBtn));
    ASSERT_EQ(sim->focus, w->helpEdit);
    ASSERT_EQ(sim->active, w->helpHwnd);
    sim->sendMessageW(w->helpHwnd, kWmClose, 0, 0);
    EXPECT_EQ(sim->active, w->hwnd);
    EXPECT_EQ(sim->focus, had);
  }
  // A control that can no longer take the focus leaves it to the log.
  sim->setFocus(w->closeBtn);
  ASSERT_TRUE(sim->click(w->helpBtn));
  sim->enableWindow(w->closeBtn, false);
  sim->sendMessageW(w->helpHwnd, kWmClose, 0, 0);
  EXPECT_EQ(sim->focus, w->log);
  // Activated while minimised: Windows' own handling, no control is focused.
  sim->setFocus(tarvHwnd::none);
  send(kWmActivate, 1 | (1 << 16), 0);
  EXPECT_EQ(sim->focus, tarvHwnd::none);
}

TEST_F(HelpTest, ScaledSizeIsTruncated) {
  w->scale = 1.25;
  tarvShowHelp(*w);
  const auto* help = sim->window(w->helpHwnd);
  EXPECT_EQ(tarvBoxOf(help->rect).width, 975);
  EXPECT_EQ(tarvBoxOf(help->rect).height, 900);
  EXPECT_EQ(tarvBoxOf(sim->window(w->helpEdit)->rect).x, 15);
}

TEST_F(HelpTest, ATallerHelpWindowTakesTheWorkAreasHeight) {
  w->scale = 1.5;
  sim->workArea = tarvRect{0, 0, 1366, 708};
  tarvShowHelp(*w);
  EXPECT_EQ(sim->window(w->helpHwnd)->rect, (tarvRect{98, 0, 98 + 1170, 708}));
  EXPECT_EQ(tarvBoxOf(sim->window(w->helpEdit)->rect).height, 708 - 39 - 2 * 18);
}

TEST_F(HelpTest, RegistrationFailureIsRetriedOnTheNextPress) {
  sim->failRegister.insert(kTarvHelpClassName);
  tarvShowHelp(*w);
  EXPECT_EQ(w->helpHwnd, tarvHwnd::none);
  EXPECT_FALSE(w->helpClass);
  sim->failRegister.clear();
  tarvShowHelp(*w);
  EXPECT_NE(w->helpHwnd, tarvHwnd::none);
}

TEST_F(HelpTest, CreationFailures) {
  sim->failCreate.insert(kTarvHelpClassName);
  tarvShowHelp(*w);
  EXPECT_EQ(w->helpHwnd, tarvHwnd::none);
  EXPECT_FALSE(w->creatingHelp);
  sim->failCreate = {u"EDIT"};
  tarvShowHelp(*w);
  EXPECT_NE(w->helpHwnd, tarvHwnd::none);  // opens empty
  EXPECT_EQ(w->helpEdit, tarvHwnd::none);
}

TEST_F(HelpTest, HelpMessages) {
  tarvShowHelp(*w);
  tarvMemoryDC dc(sim->createCompatibleDC(tarvHdc::none), {sim.get()});
  EXPECT_EQ(sim->sendMessageW(w->helpHwnd, kWmCtlColorEdit, static_cast<tarvWParam>(dc.get()), 0),
            static_cast<tarvLResult>(w->brushWhite.get()));
  sim->setClientSize(w->helpHwnd, 400, 300);
  EXPECT_EQ(tarvBoxOf(sim->window(w->helpEdit)->rect), (tarvBox{12, 12, 376, 276}));
  // A DPI change gives the help text the new body font.
  tarvApplyDPI(*w, 144);
  EXPECT_EQ(sim->window(w->helpEdit)->font, w->fontBody.get());
}

TEST_F(HelpTest, GoesWithTheMainWindow) {
  tarvShowHelp(*w);
  const tarvHwnd help = w->helpHwnd;
  w->sessionDone = true;
  send(kWmClose);
  EXPECT_FALSE(sim->alive(help));
  EXPECT_FALSE(alive());
}

}  // namespace

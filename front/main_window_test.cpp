#include "front/main_window.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/read_file.h"
#include "front/controls.h"
#include "front/testing/front_test_support.h"
#include "front/testing/scripted_run.h"
#include "front/text.h"

namespace {

using MainTest = tarvScriptedRunTest;

TEST_F(MainTest, ShowsTheWindowRunsTheSessionAndEndsWithItsCode) {
  script.push_back([&]() -> bool { return text(kTarvLogId) == "Проверка компонентов\r\n"; });
  script.push_back([&]() -> bool {
    const tarvHwnd hwnd = main();
    if (hwnd == tarvHwnd::none) {
      ADD_FAILURE() << "no main window";
      return true;
    }
    const auto* window = sim->window(hwnd);
    EXPECT_EQ(sim->textOf(hwnd), tarvWindowTitle());
    EXPECT_EQ(window->style, 0x02CF0000u);
    EXPECT_EQ(tarvBoxOf(window->rect).width, 880);
    EXPECT_EQ(tarvBoxOf(window->rect).height, 760);
    EXPECT_TRUE(window->visible);
    EXPECT_EQ(text(kTarvTermsId), tarvCleanText(tarvTermsText(), true));
    EXPECT_EQ(text(kTarvSessionLabelId), "Номер сеанса — назовите его инженеру Tarvel");
    EXPECT_EQ(text(kTarvSessionId), "—");
    EXPECT_EQ(text(kTarvStateId), "Подготовка…");
    EXPECT_EQ(text(kTarvWarningId), "");
    EXPECT_EQ(text(kTarvHelpId), "Инструкция");
    EXPECT_EQ(text(kTarvZadigId), "Сохранить пресет Zadig");
    EXPECT_EQ(text(kTarvCopyId), "Копировать журнал");
    EXPECT_EQ(text(kTarvCloseId), "Закрыть");
    EXPECT_EQ(sim->focus, control(kTarvLogId));
    EXPECT_EQ(sim->foreground, hwnd);
    post(kWmClose);
    return true;
  });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(step, script.size());
  EXPECT_FALSE(sim->stalled);
  EXPECT_TRUE(kit->cancelled);
  EXPECT_TRUE(kit->released);
  EXPECT_EQ(sim->findWindow(kTarvMainClassName), tarvHwnd::none);
  EXPECT_EQ(sim->liveGdiObjects(), 0);
  EXPECT_EQ(sim->liveMemoryDCs(), 0);
  EXPECT_TRUE(sim->errors.empty()) << ::testing::PrintToString(sim->errors);
  ASSERT_EQ(sim->commonControls.size(), 1u);
  EXPECT_EQ(sim->commonControls[0].size, 8u);
  EXPECT_EQ(sim->commonControls[0].icc, 0x4000u);

  std::string log = tarv_test::readFile(kit->dir / "last-session.log");
  std::erase(log, '\r');  // a text file: CR LF on Windows
  EXPECT_NE(log.find(" Проверка компонентов\n"), std::string::npos);
  EXPECT_NE(log.find(" Завершаю сеанс, останавливаю ADB…\n"), std::string::npos);
}

// The keyboard alone: Esc in the log changes nothing, Tab and Shift+Tab leave it, Enter on a
// focused button presses it (here "Закрыть", which ends the session).
TEST_F(MainTest, KeyboardOnlyOwnerReachesTheButtonsAndEscClosesNothing) {
  auto key = [&](std::uintptr_t id, std::uint32_t message, std::int32_t vk) {
    sim->postMessageW(control(id), message, static_cast<tarvWParam>(vk), 0);
  };
  script.push_back([&]() -> bool {
    if (text(kTarvLogId).empty()) return false;
    key(kTarvLogId, kWmKeyDown, kVkEscape);
    key(kTarvLogId, kWmChar, kVkEscape);
    key(kTarvTermsId, kWmKeyDown, kVkEscape);
    key(kTarvLogId, kWmKeyDown, kVkTab);
    return true;
  });
  script.push_back([&]() -> bool {
    EXPECT_TRUE(sim->alive(main()));
    EXPECT_FALSE(kit->cancelled);
    EXPECT_EQ(sim->focus, control(kTarvHelpId));
    sim->shiftDown = true;
    key(kTarvHelpId, kWmKeyDown, kVkTab);
    return true;
  });
  script.push_back([&]() -> bool {
    EXPECT_EQ(sim->focus, control(kTarvLogId));
    sim->shiftDown = false;
    key(kTarvCloseId, kWmKeyDown, kVkReturn);
    return true;
  });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(step, script.size());
  EXPECT_TRUE(kit->cancelled);
}

TEST_F(MainTest, ControlsInTabOrderWithTheirStyles) {
  script.push_back([&]() -> bool {
    struct Expected {
      std::uintptr_t id;
      const char16_t* cls;
      std::uint32_t style;
      std::uint32_t exStyle;
    };
    const Expected expected[] = {
        {101, u"EDIT", 0x50210944, 0x200}, {102, u"STATIC", 0x50000080, 0},
        {103, u"STATIC", 0x50000080, 0},   {104, u"STATIC", 0x50000080, 0},
        {105, u"STATIC", 0x50000080, 0},   {106, u"EDIT", 0x50210944, 0x200},
        {109, u"BUTTON", 0x50010000, 0},   {110, u"BUTTON", 0x50010000, 0},
        {107, u"BUTTON", 0x50010000, 0},   {108, u"BUTTON", 0x50010000, 0},
    };
    // Handles grow with creation, so sorting by handle gives the creation order.
    std::vector<std::pair<tarvHwnd, std::uintptr_t>> children;
    for (const Expected& e : expected) children.emplace_back(control(e.id), e.id);
    for (std::size_t i = 1; i < children.size(); ++i) {
      EXPECT_LT(children[i - 1].first, children[i].first) << children[i].second;
    }
    for (const Expected& e : expected) {
      const auto* c = sim->window(control(e.id));
      if (!c) {
        ADD_FAILURE() << "no control " << e.id;
        continue;
      }
      EXPECT_EQ(c->className, e.cls);
      EXPECT_EQ(c->style, e.style);
      EXPECT_EQ(c->exStyle, e.exStyle);
    }
    EXPECT_EQ(sim->window(control(kTarvLogId))->limit, 0x7FFFFFFEu);
    EXPECT_EQ(sim->window(control(kTarvTermsId))->limit, 30000u);
    post(kWmClose);
    return true;
  });
  EXPECT_EQ(run(), 0);
}

TEST_F(MainTest, FailedPreparationShowsTheErrorAndOneCloseEndsWithOne) {
  kit->prepareError = "Комплект уже запущен на этом компьютере.";
  script.push_back([&]() -> bool {
    EXPECT_EQ(text(kTarvStateId), *kit->prepareError);
    EXPECT_NE(text(kTarvLogId).find(*kit->prepareError), std::string::npos);
    EXPECT_TRUE(sim->window(control(kTarvCloseId))->enabled);
    EXPECT_TRUE(sim->click(control(kTarvCloseId)));
    return true;
  });
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(kit->sessions, 0);
  EXPECT_TRUE(kit->released);  // what preparation set up is still released
  EXPECT_EQ(step, 1u);
}

TEST_F(MainTest, NoClassOrNoWindowEndsAtOnce) {
  sim->failRegister.insert(kTarvMainClassName);
  EXPECT_EQ(run(), 1);
  sim->failRegister.clear();
  sim->failCreate.insert(kTarvMainClassName);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(kit->prepares, 0);
  EXPECT_EQ(sim->liveGdiObjects(), 0);
}

TEST_F(MainTest, AFailingMessageLoopStillShutsDown) {
  sim->failGetMessage = true;
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(kit->released);
  EXPECT_LE(kit->sessions, 1);  // a session that had started was cancelled; it ends by itself
  EXPECT_EQ(sim->findWindow(kTarvMainClassName), tarvHwnd::none);
  EXPECT_EQ(sim->liveGdiObjects(), 0);
}

struct StartDpiCase {
  std::optional<std::uint32_t> systemDpi;
  std::int32_t caps;
  std::int32_t width, height;
  std::int32_t minX, minY;
};

// At 144 DPI the table's 1320 × 1140 is taller than a 1920 × 1080 screen's work area.
TEST_F(MainTest, AWindowTallerThanTheWorkAreaTakesItsHeightCentred) {
  kit->prepareError = "x";
  sim->systemDpi = 144;
  sim->windowDpi = 144;
  sim->workArea = tarvRect{0, 0, 1920, 1040};
  script = {[&]() -> bool {
    EXPECT_EQ(sim->window(main())->rect, (tarvRect{300, 0, 1620, 1040}));
    post(kWmClose);
    return true;
  }};
  EXPECT_EQ(run(), 1);
}

struct WorkAreaCase {
  std::uint32_t dpi;
  std::int32_t screenWidth, areaHeight;  // the task bar takes the rest of the screen's height
};

// Common laptop and desktop settings where the full window (640 × scale high at least) is
// taller than the work area: the window takes the work area, and every control, the button
// row included, lies inside it; «Закрыть» then ends the run.
TEST_F(MainTest, EveryControlLiesInsideTheWorkAreaAtCommonScalings) {
  const WorkAreaCase cases[] = {
      {96, 1366, 728}, {120, 1366, 718}, {144, 1366, 708}, {168, 1920, 1010}, {192, 1920, 1000},
  };
  for (const WorkAreaCase& c : cases) {
    SCOPED_TRACE(c.dpi);
    sim = std::make_shared<tarvSimWinApi>();
    const double scale = c.dpi / 96.0;
    sim->systemDpi = c.dpi;
    sim->windowDpi = c.dpi;
    sim->frameWidth = static_cast<std::int32_t>(16 * scale + 0.5);
    sim->frameHeight = static_cast<std::int32_t>(39 * scale + 0.5);
    const tarvRect area{0, 0, c.screenWidth, c.areaHeight};
    sim->workArea = area;
    kit->prepareError = "x";
    step = 0;
    const auto inside = [&](const tarvRect& r, const char* what) {
      EXPECT_TRUE(r.left >= area.left && r.top >= area.top && r.right <= area.right &&
                  r.bottom <= area.bottom)
          << what << " at " << ::testing::PrintToString(tarvBoxOf(r));
    };
    script = {[&]() -> bool {
      tarvRect outer;
      EXPECT_TRUE(sim->getWindowRect(main(), outer));
      inside(outer, "the window");
      EXPECT_LE(sim->lastMinTrack->y, c.areaHeight);
      tarvRect client;
      EXPECT_TRUE(sim->getClientRect(main(), client));
      std::vector<tarvRect> buttons;
      for (const std::uintptr_t id :
           {kTarvTermsId, kTarvSessionLabelId, kTarvSessionId, kTarvStateId, kTarvWarningId,
            kTarvLogId, kTarvHelpId, kTarvZadigId, kTarvCopyId, kTarvCloseId}) {
        const tarvRect own = sim->window(control(id))->rect;
        EXPECT_TRUE(own.left >= 0 && own.top >= 0 && own.right <= client.right &&
                    own.bottom <= client.bottom && own.right > own.left && own.bottom > own.top)
            << id << " at " << ::testing::PrintToString(tarvBoxOf(own));
        tarvRect screen;
        EXPECT_TRUE(sim->getWindowRect(control(id), screen));
        inside(screen, std::to_string(id).c_str());
        if (id >= kTarvHelpId || id == kTarvCopyId || id == kTarvCloseId) buttons.push_back(own);
      }
      for (std::size_t i = 0; i < buttons.size(); ++i) {
        for (std::size_t j = i + 1; j < buttons.size(); ++j) {
          EXPECT_TRUE(buttons[i].right <= buttons[j].left || buttons[j].right <= buttons[i].left)
              << "buttons " << i << " and " << j << " overlap";
        }
      }
      EXPECT_TRUE(sim->click(control(kTarvCloseId)));
      return true;
    }};
    watch(sim);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(step, 1u);
    EXPECT_EQ(sim->findWindow(kTarvMainClassName), tarvHwnd::none);
  }
}

TEST_F(MainTest, FirstSizeAndMinimumFollowTheSystemDpi) {
  kit->prepareError = "x";
  const StartDpiCase cases[] = {
      {144, 96, 1320, 1140, 1170, 960},
      {120, 96, 1100, 950, 975, 800},
      {std::nullopt, 0, 880, 760, 780, 640},
  };
  for (const StartDpiCase& c : cases) {
    sim = std::make_shared<tarvSimWinApi>();
    sim->systemDpi = c.systemDpi;
    sim->windowDpi = std::nullopt;
    sim->deviceCapsDpi = c.caps;
    sim->awarenessContextAnswer = std::nullopt;
    step = 0;
    script = {[&]() -> bool {
      EXPECT_EQ(tarvBoxOf(sim->window(main())->rect), (tarvBox{26, 26, c.width, c.height}));
      EXPECT_EQ(sim->lastMinTrack, (tarvPoint{c.minX, c.minY}));
      post(kWmClose);
      return true;
    }};
    watch(sim);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(sim->processDpiAwareCalls, 1);
  }
}

}  // namespace

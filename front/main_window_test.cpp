#include "front/main_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "front/controls.h"
#include "front/front_test_support.h"
#include "front/text.h"
#include "session/finalize.h"

namespace {

// tarvMain on the in-memory Windows with a scripted session. The script runs on the window
// thread whenever the message queue is empty, one step at a time.
class MainTest : public ::testing::Test {
 protected:
  // What the fake kit shares with its session thread, which may outlive tarvMain.
  struct Kit {
    std::filesystem::path dir;
    std::optional<std::string> prepareError;
    std::optional<tarvSignal> holdAfterCancel;
    std::atomic<int> prepares = 0;
    std::atomic<int> sessions = 0;
    std::atomic<bool> cancelled = false;
    std::atomic<bool> finished = false;
    std::atomic<bool> released = false;
  };

  MainTest() {
    kit->dir = std::filesystem::temp_directory_path() /
               ("tarv-front-main-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(kit->dir);
    std::filesystem::create_directories(kit->dir);

    steps.clock = &clock;
    steps.prepare = [kit = kit](tarvKitHandles& handles) -> tarvResult<tarvPreparedKit> {
      ++kit->prepares;
      handles.release = [kit] { kit->released = true; };
      if (kit->prepareError) return tarvFail(*kit->prepareError);
      auto log = tarvOpenFile(kit->dir / "last-session.log", "w+");
      if (!log) return tarvFail(log.error());
      handles.logFile = std::move(*log);
      return tarvPreparedKit{kit->dir, tarvConfig{}};
    };
    // Runs until the session context ends, as the real session does.
    steps.sessionTask = [kit = kit](tarvSessionTaskArgs args) {
      ++kit->sessions;
      args.ui.println("Проверка компонентов");
      args.resources.ctx().doneSignal().wait();
      kit->cancelled = true;
      if (kit->holdAfterCancel) kit->holdAfterCancel->wait();
      const tarvFinalResult end = tarvFinalize(args.ui, tarvCancelledError(), true, false);
      if (args.sessionDone) args.sessionDone->close();
      if (args.view) args.view->tarvDone(end.exitCode, true);
      kit->finished = true;
      return end.exitCode;
    };
    steps.finalize = [](tarvUI& ui, const std::optional<tarvError>& error, bool stopped,
                        bool note) { return tarvFinalize(ui, error, stopped, note); };
    script.clear();
    watch(sim);
  }
  ~MainTest() override {
    // A session thread left running by the test ends before the folder goes.
    for (int i = 0; i < 1000 && kit->sessions > 0 && !kit->finished; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::filesystem::remove_all(kit->dir);
  }

  // The script runs on the window thread whenever the queue is empty: a step returns false
  // to wait for the session's next message, true when done.
  void watch(const std::shared_ptr<tarvSimWinApi>& api) {
    api->onIdle = [this] {
      if (step >= script.size()) return false;
      if (!script[step]()) return false;
      ++step;
      return true;
    };
  }
  int run() { return tarvMain(sim, steps); }
  [[nodiscard]] tarvHwnd main() const { return sim->findWindow(kTarvMainClassName); }
  [[nodiscard]] tarvHwnd control(std::uintptr_t id) const { return sim->child(main(), id); }
  [[nodiscard]] std::string text(std::uintptr_t id) const { return sim->textOf(control(id)); }
  void post(std::uint32_t message, tarvWParam wParam = 0) {
    sim->postMessageW(main(), message, wParam, 0);
  }

  std::shared_ptr<Kit> kit = std::make_shared<Kit>();
  std::shared_ptr<tarvSimWinApi> sim = std::make_shared<tarvSimWinApi>();
  tarvManualClock clock;
  tarvKitSteps steps;
  std::vector<std::function<bool()>> script;
  std::size_t step = 0;
};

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

  std::ifstream in(kit->dir / "last-session.log");
  const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

TEST_F(MainTest, EndOfLogonSessionStopsTheSessionAndWaitsForIt) {
  script.push_back([&]() -> bool {
    EXPECT_EQ(sim->sendMessageW(main(), kWmQueryEndSession, 0, 0), 1);
    EXPECT_EQ(sim->sendMessageW(main(), kWmEndSession, 0, 0), 0);
    EXPECT_FALSE(kit->cancelled);
    EXPECT_EQ(sim->sendMessageW(main(), kWmEndSession, 1, 0), 0);
    EXPECT_TRUE(kit->finished);  // the handler waited for the session
    EXPECT_TRUE(sim->alive(main()));
    return true;
  });
  script.push_back([&]() -> bool {
    post(kWmClose);
    return true;
  });
  EXPECT_EQ(run(), 0);
}

TEST_F(MainTest, EndOfLogonSessionWaitsAtMostFiveSeconds) {
  kit->holdAfterCancel.emplace();
  std::thread advancer;
  script.push_back([&]() -> bool {
    advancer = std::thread([&] {
      // The wait's deadline is the only timer on the manual clock.
      ASSERT_TRUE(clock.waitForTimers(1));
      clock.advance(std::chrono::seconds(5));
    });
    EXPECT_EQ(sim->sendMessageW(main(), kWmEndSession, 1, 0), 0);
    EXPECT_FALSE(kit->finished);  // given up after five seconds on the clock
    kit->holdAfterCancel->close();
    return true;
  });
  script.push_back([&]() -> bool {
    post(kWmClose);
    return true;
  });
  EXPECT_EQ(run(), 0);
  advancer.join();
}

TEST_F(MainTest, AFaultInTheWindowProcedureIsReportedAndTheWindowStaysUsable) {
  script.push_back([&]() -> bool {
    sim->throwOnPaint = true;
    EXPECT_EQ(sim->sendMessageW(main(), kWmPaint, 0, 0), 0);
    sim->throwOnPaint = false;
    EXPECT_EQ(text(kTarvStateId), "Внутренняя ошибка комплекта. Сообщите инженеру.");
    return true;
  });
  // The fault cancelled the session; wait for its end.
  script.push_back([&]() -> bool { return text(kTarvStateId) == "Сеанс завершён."; });
  script.push_back([&]() -> bool {
    const std::string log = text(kTarvLogId);
    // The fault's text, then the window thread's stack on the lines after it.
    const std::string head = "panic in window thread: sim fault\r\n";
    const auto at = log.find(head);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) {
      EXPECT_NE(log.find("\r\n", at + head.size()), std::string::npos);
    }
    post(kWmClose);  // the session has ended: one close ends the program
    return true;
  });
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(sim->errors.empty()) << ::testing::PrintToString(sim->errors);  // EndPaint came
}

using WindowProcTest = tarvFrontTest;

TEST_F(WindowProcTest, IconsFromResourceOne) {
  open();
  ASSERT_EQ(sim->loadImageCalls.size(), 2u);
  EXPECT_EQ(sim->loadImageCalls[0], std::make_pair(0, 0x8040u));
  EXPECT_EQ(sim->loadImageCalls[1], std::make_pair(16, 0x8000u));
  EXPECT_NE(sim->window(w->hwnd)->bigIcon, tarvHicon::none);
  EXPECT_NE(sim->window(w->hwnd)->smallIcon, tarvHicon::none);
}

TEST_F(WindowProcTest, MissingIconsLeaveThemUnset) {
  sim->failLoadImage = true;
  open();
  EXPECT_EQ(sim->window(w->hwnd)->bigIcon, tarvHicon::none);
  EXPECT_TRUE(sim->alive(w->hwnd));
}

TEST_F(WindowProcTest, CommandsByTheirLowWord) {
  open();
  send(kWmCommand, 0x1234);
  send(kWmTimer, 2);
  EXPECT_FALSE(w->closing);
  send(kWmCommand, (1u << 16) | kTarvCloseId);
  EXPECT_TRUE(w->closing);
}

TEST_F(WindowProcTest, AfterDestroyEverythingGoesToDefWindowProc) {
  open();
  send(kWmClose);
  ASSERT_TRUE(w->forceTimer.armed());
  const tarvHwnd hwnd = w->hwnd;
  w->sessionDone = true;
  send(kWmClose);
  EXPECT_FALSE(alive());
  EXPECT_EQ(proc.current, nullptr);
  EXPECT_FALSE(sim->timerSet(hwnd, kTarvForceTimerId));
  EXPECT_EQ(sim->liveGdiObjects(), 0);
  EXPECT_EQ(sim->liveMemoryDCs(), 0);
  const auto ncDestroy = std::make_pair(hwnd, kWmNcDestroy);
  EXPECT_NE(std::find(sim->defProcCalls.begin(), sim->defProcCalls.end(), ncDestroy),
            sim->defProcCalls.end());
  sim->defProcCalls.clear();
  EXPECT_EQ(proc.call(hwnd, kWmClose, 0, 0), 0);
  EXPECT_EQ(sim->defProcCalls.size(), 1u);
}

}  // namespace

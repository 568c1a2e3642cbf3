#pragma once
// The fixture for the front end's tests of a whole run: the window thread, the session thread
// and what passes between them.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/manual_clock.h"
#include "base/testing/temp_folder.h"
#include "base/testing/wait.h"
#include "front/main_window.h"
#include "front/testing/sim_win_api.h"
#include "front/window_proc.h"
#include "session/finalize.h"

// tarvMain on the in-memory Windows with a scripted session. The script runs on the window
// thread whenever the message queue is empty, one step at a time.
class tarvScriptedRunTest : public ::testing::Test {
 protected:
  // What the fake kit shares with its session thread, which may outlive tarvMain.
  struct Kit {
    std::filesystem::path dir;
    std::optional<std::string> prepareError;
    std::optional<tarvSignal> holdAfterCancel;
    std::atomic<int> prepares = 0;
    std::atomic<int> sessions = 0;
    std::atomic<bool> cancelled = false;
    std::atomic<bool> finalized = false;  // set just before the done signal closes
    std::atomic<bool> finished = false;
    std::atomic<bool> released = false;
  };

  tarvScriptedRunTest() {
    kit->dir = folder.path();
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
      kit->finalized = true;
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
  ~tarvScriptedRunTest() override {
    // A session thread left running by the test ends before the folder goes.
    (void)tarv_test::waitUntil([&] { return kit->sessions == 0 || kit->finished; },
                               std::chrono::seconds(10));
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

  tarv_test::TempFolder folder{"tarv-front-main-"};
  std::shared_ptr<Kit> kit = std::make_shared<Kit>();
  std::shared_ptr<tarvSimWinApi> sim = std::make_shared<tarvSimWinApi>();
  tarvManualClock clock;
  tarvKitSteps steps;
  std::vector<std::function<bool()>> script;
  std::size_t step = 0;
};

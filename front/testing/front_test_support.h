#pragma once
// A main window on the in-memory Windows, opened the way tarvMain opens it, for the front
// end's tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/manual_clock.h"
#include "base/utf.h"
#include "front/main_window.h"
#include "front/testing/sim_win_api.h"
#include "front/window.h"
#include "front/window_proc.h"

class tarvFrontTest : public ::testing::Test {
 protected:
  tarvFrontTest() : proc(*sim) {}

  // Registers the class and opens the window at the system DPI; the model prints to the view.
  void open(std::uint32_t dpi = 96) {
    sim->systemDpi = dpi;
    sim->windowDpi = dpi;
    ASSERT_TRUE(tarvRegisterWindowClass(*sim, sim->getModuleHandleW(), kTarvMainClassName, proc,
                                        tarvHgdi::none));
    view = std::make_shared<tarvWinView>(sim);
    ui = std::make_shared<tarvUI>(view.get(), clock);
    w = std::make_unique<tarvWindow>(*sim, proc);
    w->clock = &clock;
    w->hInstance = sim->getModuleHandleW();
    w->view = view;
    w->ui = ui;
    w->dpi = static_cast<int>(dpi);
    w->scale = dpi / 96.0;
    ASSERT_TRUE(tarvOpenMainWindow(*w));
    w->resources = resources;
  }

  // Resizes the client area and lets the window lay itself out.
  void client(std::int32_t width, std::int32_t height) {
    sim->setClientSize(w->hwnd, width, height);
  }

  [[nodiscard]] tarvRect rectOf(tarvHwnd control) const { return sim->window(control)->rect; }
  [[nodiscard]] std::string text(tarvHwnd control) const { return sim->textOf(control); }
  [[nodiscard]] bool enabled(tarvHwnd control) const { return sim->window(control)->enabled; }
  [[nodiscard]] bool alive() const { return sim->alive(w->hwnd); }

  // Delivers what the session and the window thread have posted, as the loop would.
  int pump() { return sim->pumpPosted(); }
  tarvLResult send(std::uint32_t message, tarvWParam wParam = 0, tarvLParam lParam = 0) {
    return sim->sendMessageW(w->hwnd, message, wParam, lParam);
  }

  void TearDown() override {
    if (w && alive()) sim->destroyWindow(w->hwnd);
    EXPECT_TRUE(sim->errors.empty()) << ::testing::PrintToString(sim->errors);
  }

  std::shared_ptr<tarvSimWinApi> sim = std::make_shared<tarvSimWinApi>();
  tarvManualClock clock;
  tarvFrontProc proc;
  std::shared_ptr<tarvWinView> view;
  std::shared_ptr<tarvUI> ui;
  std::shared_ptr<tarvResources> resources = std::make_shared<tarvResources>(clock);
  std::unique_ptr<tarvWindow> w;
};

// "x, y, width, height" of a rectangle, for readable expectations.
struct tarvBox {
  std::int32_t x, y, width, height;
  friend bool operator==(const tarvBox&, const tarvBox&) = default;
  friend std::ostream& operator<<(std::ostream& os, const tarvBox& b) {
    return os << "(" << b.x << ", " << b.y << ", " << b.width << ", " << b.height << ")";
  }
};
inline tarvBox tarvBoxOf(const tarvRect& r) {
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

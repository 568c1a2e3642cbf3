#include "front/dpi.h"

#include <gtest/gtest.h>

#include "front/testing/sim_win_api.h"

namespace {

TEST(DpiAwarenessTest, PerMonitorV2WhenOffered) {
  tarvSimWinApi sim;
  tarvEnableDPIAwareness(sim);
  EXPECT_EQ(sim.awarenessContextCalls, std::vector<std::intptr_t>{-4});
  EXPECT_EQ(sim.processDpiAwareCalls, 0);
}

TEST(DpiAwarenessTest, SystemAwareWhenMissingOrRefused) {
  for (const std::optional<bool> answer : {std::optional<bool>(), std::optional<bool>(false)}) {
    tarvSimWinApi sim;
    sim.awarenessContextAnswer = answer;
    tarvEnableDPIAwareness(sim);
    EXPECT_EQ(sim.processDpiAwareCalls, 1);
  }
}

struct SystemDpiCase {
  std::optional<std::uint32_t> forSystem;
  bool dcFails;
  std::int32_t caps;
  int expected;
};

TEST(SystemDpiTest, Fallbacks) {
  const SystemDpiCase cases[] = {
      {144, false, 120, 144},       {std::nullopt, false, 120, 120}, {0, false, 120, 120},
      {std::nullopt, false, 0, 96}, {std::nullopt, true, 120, 96},
  };
  for (const auto& c : cases) {
    tarvSimWinApi sim;
    sim.systemDpi = c.forSystem;
    sim.failCompatibleDC = c.dcFails;
    sim.deviceCapsDpi = c.caps;
    EXPECT_EQ(tarvSystemDPI(sim), c.expected);
    EXPECT_EQ(sim.liveMemoryDCs(), 0);
    EXPECT_TRUE(sim.errors.empty());
  }
}

struct WindowDpiCase {
  std::optional<std::uint32_t> forWindow;
  std::optional<std::uint32_t> forSystem;
  int fallback;
  std::int32_t caps;
  int expected;
};

TEST(WindowDpiTest, Fallbacks) {
  const WindowDpiCase cases[] = {
      {144, 96, 120, 72, 144},
      {std::nullopt, 120, 96, 72, 120},
      {0, 0, 168, 72, 168},
      {std::nullopt, std::nullopt, 0, 72, 72},
      {std::nullopt, std::nullopt, -5, 0, 96},
  };
  for (const auto& c : cases) {
    tarvSimWinApi sim;
    sim.windowDpi = c.forWindow;
    sim.systemDpi = c.forSystem;
    sim.deviceCapsDpi = c.caps;
    EXPECT_EQ(tarvWindowDPI(sim, static_cast<tarvHwnd>(8), c.fallback), c.expected);
  }
}

TEST(ScaleTest, NearestAndTruncated) {
  EXPECT_EQ(tarvScaled(1.25, 34), 43);  // 42.5 rounds up
  EXPECT_EQ(tarvTruncated(1.25, 34), 42);
  EXPECT_EQ(tarvScaled(1.5, 880), 1320);
  EXPECT_EQ(tarvScaled(0, 20), 20);
  EXPECT_EQ(tarvTruncated(-1, 780), 780);
}

}  // namespace

#include "session/scope_admission.h"

#include <gtest/gtest.h>

#include "base/manual_clock.h"
#include "base/testing/recording_reporter.h"
#include "base/testing/wait.h"

using namespace std::chrono_literals;

namespace {

const std::string kNoScope =
    "Прицел не виден. Включите его и подключите кабелем USB к этому компьютеру.\n"
    "Если прицел подключён, а сообщение не исчезает, возможно, нужен драйвер: инженер подскажет.";

std::string foreignWarning(const std::string& list) {
  return "К компьютеру подключены другие устройства Android (по USB или по сети):" + list +
         "\nОтключите их (телефон, планшет, часы), чтобы инженер видел только прицел.";
}

// Plays listings in order (the last one repeats) and fires every pause at once.
class AdmissionTest : public ::testing::Test {
 protected:
  tarvResult<std::vector<std::string>> wait(std::vector<std::vector<tarvDevice>> script,
                                            tarvDuration longest, int failAt = -1) {
    std::size_t call = 0;
    auto lister = [&](const tarvContext&) -> tarvResult<std::vector<tarvDevice>> {
      const std::size_t i = std::min(call++, script.size() - 1);
      listedAt.push_back(clock.now());
      if (static_cast<int>(i) == failAt) return tarvFail("invalid adb device list");
      return script[i];
    };
    return tarv_test::pumpedToNext(clock, [&] {
      return tarvWaitForScopeWith(ctx.context(), lister, {"SCOPE1", "ABC123"}, ui, longest);
    });
  }

  tarvManualClock clock;
  tarvCancelContext ctx = tarvWithCancel(tarvContext::background(clock));
  tarv_test::RecordingReporter ui;
  std::vector<tarvTime> listedAt;
};

TEST_F(AdmissionTest, VisibleScopeReturnsAtOnceSpelledAsAdbPrintsIt) {
  auto r = wait({{{"abc123", "unauthorized"}}}, 0s);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::vector<std::string>{"abc123"});
  EXPECT_EQ(ui.events(),
            (std::vector<std::string>{"warn ", "line Прицел виден: abc123 (unauthorized)"}));
  EXPECT_EQ(listedAt.size(), 1u);
}

TEST_F(AdmissionTest, ForeignDevicesWarnOncePerPictureAndCleanPictureClearsTheWarning) {
  const std::vector<tarvDevice> phone = {{"SCOPE1", "device"}, {"PHONE7", "device"}};
  const std::vector<tarvDevice> two = {{"PHONE7", "device"}, {"emulator-5556", "offline"}};
  std::vector<std::vector<tarvDevice>> script(30, phone);
  script.push_back(two);
  script.push_back(two);
  script.push_back({{"SCOPE1", "device"}});
  auto r = wait(script, 0s);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::vector<std::string>{"SCOPE1"});
  EXPECT_EQ(ui.events(),
            (std::vector<std::string>{
                "warn " + foreignWarning("\n   PHONE7  (device)"),
                "warn " + foreignWarning("\n   PHONE7  (device)\n   emulator-5556  (offline)"),
                "warn ", "line Прицел виден: SCOPE1 (device)"}));
  EXPECT_EQ(listedAt.size(), 33u);
  EXPECT_EQ(listedAt[1] - listedAt[0], 2s);
}

// Once a bounded wait stops looking, its warning would tell of a picture nobody checks any more:
// it goes from the screen and stays in the log.
TEST_F(AdmissionTest, BoundedWaitGivesUpWithoutErrorAndClearsItsWarning) {
  auto r = wait({{}}, 3s);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(ui.events(), (std::vector<std::string>{"warn " + kNoScope, "warn "}));
  ASSERT_EQ(listedAt.size(), 3u);
  EXPECT_EQ(listedAt[2] - listedAt[0], 3s);  // the last pause is shortened to the time left

  listedAt.clear();
  tarv_test::RecordingReporter fresh;
  auto foreign = tarv_test::pumpedToNext(clock, [&] {
    return tarvWaitForScopeWith(
        ctx.context(),
        [&](const tarvContext&) -> tarvResult<std::vector<tarvDevice>> {
          listedAt.push_back(clock.now());
          return std::vector<tarvDevice>{{"SCOPE1", "device"}, {"X", "device"}};
        },
        {"SCOPE1"}, fresh, 10s);
  });
  ASSERT_TRUE(foreign);
  EXPECT_EQ(*foreign, std::vector<std::string>{"SCOPE1"});
  EXPECT_EQ(listedAt.size(), 6u);
  EXPECT_EQ(fresh.events(),
            (std::vector<std::string>{"warn " + foreignWarning("\n   X  (device)"), "warn "}));
}

// The 10 s limit is steady time: a correction of the computer's clock during the wait, back or
// forward, neither stretches it by that much nor ends it early.
TEST_F(AdmissionTest, BoundedWaitIsTimedOnTheSteadyClock) {
  for (const tarvDuration step : {-1h, 1h}) {
    SCOPED_TRACE(step.count());
    std::vector<tarvSteadyTime> steadyAt;
    auto r = tarv_test::pumpedToNext(clock, [&] {
      return tarvWaitForScopeWith(
          ctx.context(),
          [&](const tarvContext&) -> tarvResult<std::vector<tarvDevice>> {
            steadyAt.push_back(clock.steadyNow());
            if (steadyAt.size() == 1) clock.setWallClock(clock.now() + step);
            // A wait on the wall clock would go on for an hour; stop it well before.
            if (steadyAt.size() > 20) return tarvFail("too many listings");
            return std::vector<tarvDevice>{};
          },
          {"SCOPE1"}, ui, 10s);
    });
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(steadyAt.size(), 6u);
    EXPECT_EQ(steadyAt.back() - steadyAt.front(), 10s);
  }
}

TEST_F(AdmissionTest, ListingFailureIsAdbNotAnsweringUnlessTheContextEnded) {
  auto r = wait({{}, {}}, 0s, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ADB не отвечает. Сообщите инженеру.");

  ctx.cancel();
  auto cancelled = wait({{}}, 0s, 0);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().isCancelled());
}

TEST(AllowedSerials, KeepsAdbSpellingAndOrder) {
  const std::vector<tarvDevice> devices = {
      {"x1", "device"}, {"scope1", "offline"}, {"SCOPE1", "device"}};
  EXPECT_EQ(tarvAllowedSerials(devices, {"Scope1"}),
            (std::vector<std::string>{"scope1", "SCOPE1"}));
  EXPECT_TRUE(tarvAllowedSerials({}, {"Scope1"}).empty());
}

}  // namespace

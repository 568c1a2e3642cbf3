// Starting the private server against the fake adb: the faults a real adb cannot be made to
// show, on both targets (the Windows one under Wine).

#include "adb/start_adb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "adb/port_open.h"
#include "adb/port_ownership.h"
#include "adb/testing/fake_adb.h"
#include "base/manual_clock.h"
#include "base/testing/read_file.h"
#include "base/testing/recording_reporter.h"
#include "base/testing/wait.h"
#include "platform/process_image.h"
#include "platform/testing/free_port.h"

namespace {

using namespace std::chrono_literals;
using tarv_test::FakeAdb;

TEST(StartAdb, AServerThatExitsAtOnceDidNotStart) {
  FakeAdb fake("server=exit\nserver-exit=4\n");
  tarvResources resources;
  auto server =
      tarvStartAdb(resources.ctx(), resources, fake.adb(), tarv_test::freePort(), fake.work());
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error().message(), kTarvAdbNotStartedText);
  EXPECT_TRUE(std::filesystem::exists(fake.work() / "adb-server.log"));
  EXPECT_TRUE(std::filesystem::exists(fake.work() / "adb-server.log.err"));
  auto args = fake.calls("arg");
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0].at(0), "-P");
  EXPECT_EQ(args[0].at(2), "nodaemon");
  EXPECT_EQ(args[0].at(3), "server");
  EXPECT_TRUE(resources.stopAll());
}

TEST(StartAdb, AServerThatNeverListensIsStoppedAfterFortyChecks) {
  FakeAdb fake("server=idle\n");
  tarvManualClock clock;
  tarvResources resources(clock);
  const int port = tarv_test::freePort();
  tarv_test::RecordingReporter log;
  auto server = tarv_test::pumped(clock, [&] {
    return tarvStartAdb(resources.ctx(), resources, fake.adb(), port, fake.work(), &log);
  });
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error().message(), kTarvAdbNotStartedText);
  // What the checks saw stays in the log, for the engineer.
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("   port " + std::to_string(port) +
                                   ": no listening process; this window's server "))
      << lines[0];
  EXPECT_TRUE(tarv_test::pumped(clock, [&] { return resources.stopAll(); }));
}

TEST(StartAdb, EmptiesTheLogsOfAnEarlierServer) {
  FakeAdb fake("server=exit\n");
  tarv_test::writeFile(fake.work() / "adb-server.log", "old");
  tarv_test::writeFile(fake.work() / "adb-server.log.err", "old");
  tarvResources resources;
  (void)tarvStartAdb(resources.ctx(), resources, fake.adb(), tarv_test::freePort(), fake.work());
  EXPECT_EQ(tarv_test::readFile(fake.work() / "adb-server.log"), "");
  EXPECT_EQ(tarv_test::readFile(fake.work() / "adb-server.log.err"), "");
}

TEST(StartAdb, MissingWorkDirectoryIsTheFileError) {
  FakeAdb fake;
  tarvResources resources;
  auto server = tarvStartAdb(resources.ctx(), resources, fake.adb(), tarv_test::freePort(),
                             fake.work() / "missing");
  ASSERT_FALSE(server.has_value());
  EXPECT_NE(server.error().message().find("adb-server.log"), std::string::npos);
  EXPECT_TRUE(fake.calls("arg").empty());
}

TEST(StartAdb, WithoutAHoldTheProcessIsRemoved) {
  FakeAdb fake("server=idle\n");
  tarvResources resources;
  tarvStartAdbHooks hooks;
  hooks.hold = [](int) -> tarvResult<std::shared_ptr<tarvProcessHold>> {
    return tarvFail("access denied");
  };
  auto server = tarvStartAdb(resources.ctx(), resources, fake.adb(), tarv_test::freePort(),
                             fake.work(), hooks);
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error().message(),
            "ADB не удалось взять под контроль (access denied). Сообщите инженеру.");
  EXPECT_TRUE(resources.stopAll());  // never registered, and proven ended
}

// A server that outlives every kill leaves the owner the one sentence that tells them to restart:
// on a start without a hold, on a start the closed window refuses, and on a stop at its limit.
TEST(StartAdb, AServerThatWillNotEndIsReportedAsNotStopped) {
  enum class Where { noHold, refused, stop };
  for (Where where : {Where::noHold, Where::refused, Where::stop}) {
    SCOPED_TRACE(static_cast<int>(where));
    FakeAdb fake(where == Where::stop
                     ? "server=listen\ndevices=List of devices attached\\nSCOPE1\\tdevice\\n\n"
                     : "server=idle\n");
    // The proof of ownership runs against the real process, so a start that must succeed runs
    // on the real clock (its stop then takes its whole 5 s); the others on a manual one.
    tarvManualClock manual;
    tarvClock& clock = where == Where::stop ? tarvSystemClock() : manual;
    tarvResources resources(clock);
    // By its identifier: the process object goes with the kit's last reference to it.
    int immortal = 0;
    tarvStartAdbHooks hooks;
    hooks.kill = [&](tarvProcess& p) {
      immortal = p.pid();
      return tarvKillResult::failed;
    };
    hooks.hold = [&](int pid) -> tarvResult<std::shared_ptr<tarvProcessHold>> {
      if (where == Where::noHold) return tarvFail("access denied");
      return tarvHoldProcess(pid);
    };
    if (where == Where::refused) resources.stop();
    const int port = tarv_test::freePort();
    auto start = [&] {
      return tarvStartAdb(tarvContext::background(clock), resources, fake.adb(), port, fake.work(),
                          hooks);
    };
    auto server = where == Where::stop ? start() : tarv_test::pumped(manual, start);
    if (where == Where::stop) {
      ASSERT_TRUE(server.has_value()) << server.error().message();
      EXPECT_FALSE((*server)->stop());
      EXPECT_FALSE((*server)->exited());
    } else {
      ASSERT_FALSE(server.has_value());
      EXPECT_EQ(server.error().message(), kTarvServerNotStoppedText);
    }
    // The test's own end for the server that would not go.
    ASSERT_NE(immortal, 0);
    auto opened = tarvOpenForTermination(immortal);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_TRUE((*opened)->terminate().has_value());
    EXPECT_TRUE((*opened)->waitEnd(20s));
  }
}

// The close kills the server while the checks run: the checks see the server gone (or give up
// on it) before they see the close, and the close, not a failure, is the result. The kill
// cancels the checks itself, so they always see the close late.
TEST(StartAdb, ClosingTheWindowDuringTheChecksStopsTheServer) {
  FakeAdb fake("server=idle\n");
  tarvManualClock clock;
  tarvResources resources(clock);
  auto close = tarvWithCancel(resources.ctx());
  tarvStartAdbHooks hooks;
  hooks.kill = [&](tarvProcess& process) {
    close.cancel();
    return tarvKillProcess(process);
  };
  const int port = tarv_test::freePort();
  auto server = tarv_test::pumped(clock, [&] {
    return tarvStartAdb(close.context(), resources, fake.adb(), port, fake.work(), hooks);
  });
  ASSERT_FALSE(server.has_value());
  EXPECT_TRUE(server.error().isCancelled()) << server.error().message();
  EXPECT_TRUE(tarv_test::pumped(clock, [&] { return resources.stopAll(); }));
}

TEST(StartAdb, ClosingTheWindowBeforeRegistrationKillsTheNewServer) {
  FakeAdb fake("server=idle\n");
  tarvResources resources;
  resources.stop();
  // The session's own context has not seen the close yet; the registration does.
  auto server = tarvStartAdb(tarvContext::background(), resources, fake.adb(),
                             tarv_test::freePort(), fake.work());
  ASSERT_FALSE(server.has_value());
  EXPECT_TRUE(server.error().isCancelled());
  EXPECT_TRUE(resources.stopAll());
}

TEST(StartAdb, AlreadyCancelledStartsNothing) {
  FakeAdb fake;
  tarvResources resources;
  resources.stop();
  auto server =
      tarvStartAdb(resources.ctx(), resources, fake.adb(), tarv_test::freePort(), fake.work());
  ASSERT_FALSE(server.has_value());
  EXPECT_TRUE(server.error().isCancelled());
  EXPECT_TRUE(fake.calls("arg").empty());
}

TEST(StartAdb, ProvenServerIsReturnedAndStops) {
  FakeAdb fake("server=listen\ndevices=List of devices attached\\nSCOPE1\\tdevice\\n\n");
  tarvResources resources;
  const int port = tarv_test::freePort();
  auto server = tarvStartAdb(resources.ctx(), resources, fake.adb(), port, fake.work());
  ASSERT_TRUE(server.has_value()) << server.error().message();
  EXPECT_TRUE(tarvServerOwnsPort(*server, port));
  EXPECT_TRUE(tarvPortOpen(port));
  EXPECT_EQ(fake.calls("arg").size(), 2u);  // the server, then one device listing
  EXPECT_TRUE((*server)->stop());
  EXPECT_TRUE((*server)->exited());
  EXPECT_FALSE((*server)->holdAlive());
  EXPECT_FALSE(tarvServerOwnsPort(*server, port));
  EXPECT_TRUE((*server)->stop());  // ended: true at once
  EXPECT_TRUE(resources.stopAll());
}

TEST(StartAdb, NoDeviceStillStartsAfterSixListings) {
  FakeAdb fake("server=listen\n");
  // The real clock: the listings themselves run on it with their 3-second limit. Six pauses of
  // 0.5 s make this about 3 s.
  tarvResources resources;
  const int port = tarv_test::freePort();
  auto server = tarvStartAdb(resources.ctx(), resources, fake.adb(), port, fake.work());
  ASSERT_TRUE(server.has_value()) << server.error().message();
  EXPECT_EQ(fake.calls("arg").size(), 7u);  // the server, then six listings
  EXPECT_TRUE(resources.stopAll());
}

}  // namespace

// The private server, the device query and the leftover clean-up against the fake adb: the
// faults a real adb cannot be made to show, on both targets (the Windows one under Wine).

#include <gtest/gtest.h>

#include <algorithm>

#include "adb/adb_env.h"
#include "adb/adb_query.h"
#include "adb/adb_server.h"
#include "adb/adb_test_support.h"
#include "adb/device_list.h"
#include "adb/leftover_server.h"
#include "adb/port_open.h"
#include "adb/port_ownership.h"
#include "adb/start_adb.h"
#include "base/manual_clock.h"
#include "platform/env.h"
#include "platform/process.h"

namespace {

using namespace std::chrono_literals;
using tarv_test::TempDir;

// One sentence for two faults: a server that exits at once and one that runs but never listens.
constexpr const char* kNotStarted = "ADB не запустился. Сообщите инженеру.";

// A work directory with the fake adb installed as platform-tools/adb(.exe) and its settings.
class FakeAdb {
 public:
  // The copy comes first because configure() writes beside adb_. In the settings text a doubled
  // backslash reaches the file as an escape such as \n or \t, which the fake turns into the byte
  // when it prints; a real newline ends one setting.
  explicit FakeAdb(const std::string& conf = "") {
    adb_ = tarv_test::copyAdb(tarvPath(TARV_FAKE_ADB), dir_.path(), "platform-tools");
    configure(conf);
  }
  // Opening the stream truncates the file, so each call replaces all earlier settings and the next
  // run of the same copy sees only the new ones. Binary mode keeps line ends as given on Windows.
  void configure(const std::string& conf) const {
    std::ofstream(adb_.parent_path() / "fake-adb.conf", std::ios::binary) << conf;
  }
  [[nodiscard]] const std::filesystem::path& adb() const { return adb_; }
  [[nodiscard]] const std::filesystem::path& work() const { return dir_.path(); }
  // The arguments and environment of each call, in order.
  [[nodiscard]] std::vector<std::vector<std::string>> calls(const std::string& kind) const {
    // Reads the fake's log, where each run is a block between "call" and "end" with lines such as
    // "arg devices" or "env HOME=/x". For kind "arg" the first of these gives "devices"; lines of
    // other kinds are skipped.
    std::vector<std::vector<std::string>> out;
    std::istringstream log(tarv_test::slurp(adb_.parent_path() / "fake-adb.log"));
    std::vector<std::string> call;
    for (std::string line; std::getline(log, line);) {
      if (line == "call") {
        call.clear();
      } else if (line == "end") {
        // A block counts only once its "end" is read, so a record still being written is not
        // returned and tests can poll the number of calls while the fake runs.
        out.push_back(call);
      } else if (line.starts_with(kind + " ")) {
        call.push_back(line.substr(kind.size() + 1));
      }
    }
    return out;
  }

 private:
  TempDir dir_;
  std::filesystem::path adb_;
};

TEST(AdbQuery, RunsTheClientAgainstThePrivatePortWithTheKitEnvironment) {
  FakeAdb fake("devices=List of devices attached\\r\\nABC123\\tdevice\\r\\n\\r\\n\n");
  // Set in the test's own process, from which the query builds the child's environment: the serial
  // must be filtered out on the way, while the marker below must get through.
  ASSERT_TRUE(tarvSetEnv("ANDROID_SERIAL", "SOMEONE-ELSES").has_value());
  ASSERT_TRUE(tarvSetEnv("TARV_KIT_MARKER", "kept").has_value());
  auto out = tarvAdbQuery(tarvContext::background(), fake.adb(), 15123, {"devices"});
  // Removed before the result is judged, so that a failed assertion does not leave the serial set
  // for later tests.
  ASSERT_TRUE(tarvUnsetEnv("ANDROID_SERIAL").has_value());
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "List of devices attached\r\nABC123\tdevice\r\n\r\n");

  auto args = fake.calls("arg");
  ASSERT_EQ(args.size(), 1u);
  // The server's address goes before the command, always spelled out, so the client does not fall
  // back to adb's default port.
  EXPECT_EQ(args[0], (std::vector<std::string>{"-H", "127.0.0.1", "-P", "15123", "devices"}));
  auto env = fake.calls("env").at(0);
  EXPECT_NE(std::find(env.begin(), env.end(), "ADB_MDNS_AUTO_CONNECT=tarvel-none"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "TARV_KIT_MARKER=kept"), env.end());
  for (const auto& e : env) EXPECT_FALSE(e.starts_with("ANDROID_SERIAL=")) << e;
}

// The captured output lives in the work directory, so an unusable temporary folder does not
// matter, and nothing is left behind.
TEST(AdbQuery, CapturedOutputNeedsNoTemporaryFolder) {
  FakeAdb fake("devices=List of devices attached\\n\n");
  const auto before = tarv_test::listFolder(fake.work());
  const std::string missing = tarvPathText(fake.work() / "no-such-temp");
  // Windows looks at TEMP and TMP, POSIX programs at TMPDIR; pointing all three at a folder that
  // does not exist makes any use of a temporary file fail on either target.
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) ASSERT_TRUE(tarvSetEnv(name, missing));
  auto out = tarvAdbQuery(tarvContext::background(), fake.adb(), 15123, {"devices"});
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) ASSERT_TRUE(tarvUnsetEnv(name));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "List of devices attached\n");
  EXPECT_EQ(tarv_test::listFolder(fake.work()), before);
}

TEST(AdbQuery, NonZeroExitIsAnError) {
  // The output is a complete, valid list, so only the exit status can make this query fail.
  FakeAdb fake("devices=List of devices attached\\n\ndevices-exit=3\n");
  auto out = tarvAdbQuery(tarvContext::background(), fake.adb(), 15123, {"devices"});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "adb devices: exit status 3");
}

TEST(AdbQuery, StartFailureIsReturnedUnchanged) {
  // The directory is empty, so there is no program to start and the error comes from the launch
  // itself.
  TempDir dir;
  auto out = tarvAdbQuery(tarvContext::background(), dir.path() / "adb.exe", 15123, {"devices"});
  ASSERT_FALSE(out.has_value());
  // Only the beginning is compared, because the rest depends on the path and the system.
  EXPECT_TRUE(out.error().message().starts_with("cannot start ")) << out.error().message();
}

TEST(AdbQuery, AHangingQueryIsKilledAtThreeSeconds) {
  FakeAdb fake("devices-hang=1\n");
  tarvManualClock clock;
  auto ctx = tarvContext::background(clock);
  auto result =
      std::async(std::launch::async, [&] { return tarvListDevices(ctx, fake.adb(), 15123); });
  // The query must have set its time limit before the clock moves; otherwise the limit would be
  // counted from the later time and the 3 seconds would not be up after the two steps below.
  ASSERT_TRUE(clock.waitForTimers(1));
  clock.advance(2999ms);
  // At 2999 ms of manual time the query must still be waiting. The 300 ms here are real time,
  // given to a wrong early end to show itself.
  EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout);
  clock.advance(1ms);
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  auto devices = result.get();
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().message(), "adb devices: no answer within 3 seconds");
  // The listing's own limit is turned into an ordinary error, so a caller cannot mistake it for
  // the end of its own deadline.
  EXPECT_FALSE(devices.error().isDeadline());
}

TEST(AdbQuery, TheCallersEndKillsTheQueryWithTheCallersError) {
  FakeAdb fake("devices-hang=1\n");
  auto session = tarvWithCancel(tarvContext::background());
  auto result = std::async(std::launch::async, [&] {
    return tarvAdbQuery(session.context(), fake.adb(), 15123, {"devices"});
  });
  // Cancelling waits until the fake has logged its call, so the test covers killing a running
  // process and not refusing to start one.
  ASSERT_TRUE(tarv_test::eventually([&] { return fake.calls("arg").size() == 1; }));
  session.cancel();
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  auto out = result.get();
  ASSERT_FALSE(out.has_value());
  // The killed client also ends abnormally, but the caller's cancellation must win over any exit
  // status.
  EXPECT_TRUE(out.error().isCancelled());
}

TEST(ListDevices, ReadsTheQueryOutput) {
  FakeAdb fake("devices=List of devices attached\\r\\nABC123\\tdevice\\r\\n\n");
  auto devices = tarvListDevices(tarvContext::background(), fake.adb(), 15123);
  ASSERT_TRUE(devices.has_value()) << devices.error().message();
  EXPECT_EQ(*devices, (std::vector<tarvDevice>{{"ABC123", "device"}}));

  // A space stands where adb writes a tab, so the header is accepted and the entry is not.
  fake.configure("devices=List of devices attached\\nABC123 device\\n\n");
  devices = tarvListDevices(tarvContext::background(), fake.adb(), 15123);
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().message(), "invalid adb device entry");

  // Without even the header line the output is not a list at all, which is a different error from
  // an empty list of devices.
  fake.configure("devices=\n");
  devices = tarvListDevices(tarvContext::background(), fake.adb(), 15123);
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().message(), "invalid adb device list");
}

TEST(StartAdb, AServerThatExitsAtOnceDidNotStart) {
  FakeAdb fake("server=exit\nserver-exit=4\n");
  tarvResources resources;
  auto server =
      tarvStartAdb(resources.ctx(), resources, fake.adb(), tarv_test::freePort(), fake.work());
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error().message(), kNotStarted);
  // Both files are made for the server's output before its fate is known, so they exist after a
  // failed start too.
  EXPECT_TRUE(std::filesystem::exists(fake.work() / "adb-server.log"));
  EXPECT_TRUE(std::filesystem::exists(fake.work() / "adb-server.log.err"));
  auto args = fake.calls("arg");
  // One call means that no device listing was asked of a server that had already gone. Index 1,
  // the port, is not compared below, as it was picked inside the call.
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
  // The pauses between checks run on the manual clock, which nothing else here moves, so the start
  // would never return unless the clock is advanced while it runs.
  auto server = tarv_test::pumped(clock, [&] {
    return tarvStartAdb(resources.ctx(), resources, fake.adb(), port, fake.work(), &log);
  });
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error().message(), kNotStarted);
  // What the checks saw stays in the log, for the engineer.
  const auto lines = log.lines();
  // One line for the whole series of checks, not one for each.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("   port " + std::to_string(port) +
                                   ": no listening process; this window's server "))
      << lines[0];
  // Stopping may wait on the same manual clock, so it has to be pumped as well.
  EXPECT_TRUE(tarv_test::pumped(clock, [&] { return resources.stopAll(); }));
}

TEST(StartAdb, EmptiesTheLogsOfAnEarlierServer) {
  FakeAdb fake("server=exit\n");
  std::ofstream(fake.work() / "adb-server.log") << "old";
  std::ofstream(fake.work() / "adb-server.log.err") << "old";
  tarvResources resources;
  (void)tarvStartAdb(resources.ctx(), resources, fake.adb(), tarv_test::freePort(), fake.work());
  // The fake exits without printing, so an empty file proves that the old text was cut off and not
  // appended to.
  EXPECT_EQ(tarv_test::slurp(fake.work() / "adb-server.log"), "");
  EXPECT_EQ(tarv_test::slurp(fake.work() / "adb-server.log.err"), "");
}

TEST(StartAdb, MissingWorkDirectoryIsTheFileError) {
  FakeAdb fake;
  tarvResources resources;
  auto server = tarvStartAdb(resources.ctx(), resources, fake.adb(), tarv_test::freePort(),
                             fake.work() / "missing");
  ASSERT_FALSE(server.has_value());
  // The error names the file that could not be made, not the general sentence about adb.
  EXPECT_NE(server.error().message().find("adb-server.log"), std::string::npos);
  // The log files are opened before the launch, so a failure there leaves no process to clean up.
  EXPECT_TRUE(fake.calls("arg").empty());
}

TEST(StartAdb, WithoutAHoldTheProcessIsRemoved) {
  FakeAdb fake("server=idle\n");
  tarvResources resources;
  tarvStartAdbHooks hooks;
  // The process starts normally and only the hold fails; the cause appears in brackets in the
  // message below.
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
    // A stop can be tested only after a successful start, which needs a listening server and is
    // quicker with a device in the list. The other two cases fail before that matters, so an idle
    // process is enough.
    FakeAdb fake(where == Where::stop
                     ? "server=listen\ndevices=List of devices attached\\nSCOPE1\\tdevice\\n\n"
                     : "server=idle\n");
    // The proof of ownership runs against the real process, so a start that must succeed runs
    // on the real clock (its stop then takes its whole 5 s); the others on a manual one.
    tarvManualClock manual;
    tarvClock& clock = where == Where::stop ? tarvSystemClock() : manual;
    tarvResources resources(clock);
    tarvProcess* immortal = nullptr;
    tarvStartAdbHooks hooks;
    // Sends nothing and reports failure, so the process lives on through the code under test. The
    // pointer is kept so that the test can end it afterwards.
    hooks.kill = [&](tarvProcess& p) {
      immortal = &p;
      return tarvKillResult::failed;
    };
    hooks.hold = [&](int pid) -> tarvResult<std::shared_ptr<tarvProcessHold>> {
      if (where == Where::noHold) return tarvFail("access denied");
      return tarvHoldProcess(pid);
    };
    // The window is closed before the start, but the start below gets a background context, so it
    // gets past the context's check and is refused only at registration.
    if (where == Where::refused) resources.stop();
    const int port = tarv_test::freePort();
    auto start = [&] {
      return tarvStartAdb(tarvContext::background(clock), resources, fake.adb(), port, fake.work(),
                          hooks);
    };
    // Only the manual clock needs pumping; the system clock moves by itself.
    auto server = where == Where::stop ? start() : tarv_test::pumped(manual, start);
    if (where == Where::stop) {
      ASSERT_TRUE(server.has_value()) << server.error().message();
      // False means that the end was not confirmed, and exited() agrees that the process is still
      // there.
      EXPECT_FALSE((*server)->stop());
      EXPECT_FALSE((*server)->exited());
    } else {
      ASSERT_FALSE(server.has_value());
      EXPECT_EQ(server.error().message(), kTarvServerNotStoppedText);
    }
    // The test's own end for the server that would not go.
    ASSERT_NE(immortal, nullptr);
    // This goes straight to the process and not through the hook, so it is the first kill that is
    // really sent.
    EXPECT_EQ(immortal->kill(), tarvKillResult::delivered);
    EXPECT_TRUE(immortal->wait(20s).has_value());
  }
}

TEST(StartAdb, ClosingTheWindowDuringTheChecksStopsTheServer) {
  FakeAdb fake("server=idle\n");
  tarvManualClock clock;
  tarvResources resources(clock);
  const int port = tarv_test::freePort();
  auto result = std::async(std::launch::async, [&] {
    return tarvStartAdb(resources.ctx(), resources, fake.adb(), port, fake.work());
  });
  ASSERT_TRUE(clock.waitForTimers(1));  // the first pause between checks
  // The close kills the server, and the pause may end before the checks see the close.
  resources.stop();
  // Lets the pause run out after the close, so the checks can wake to a dead server. The result
  // must still be the cancellation and not the "did not start" sentence.
  clock.advance(250ms);
  auto server = tarv_test::pumped(clock, [&] { return result.get(); });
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
  // Unlike the test above, the start gets the closed window's own context, so it returns before
  // launching and the fake logs no call.
  resources.stop();
  auto server =
      tarvStartAdb(resources.ctx(), resources, fake.adb(), tarv_test::freePort(), fake.work());
  ASSERT_FALSE(server.has_value());
  EXPECT_TRUE(server.error().isCancelled());
  EXPECT_TRUE(fake.calls("arg").empty());
}

TEST(StartAdb, ProvenServerIsReturnedAndStops) {
  // The fake both listens and reports a device, so the first listing already ends the wait for
  // one: two calls in all.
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
  // Once the server has ended, the same record no longer owns the port, so a stale record cannot
  // vouch for whoever listens there next.
  EXPECT_FALSE(tarvServerOwnsPort(*server, port));
  EXPECT_TRUE((*server)->stop());  // ended: true at once
  EXPECT_TRUE(resources.stopAll());
}

TEST(StartAdb, NoDeviceStillStartsAfterSixListings) {
  // No "devices" setting, so no listing ever shows a device. That delays the start but does not
  // fail it.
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

TEST(AdbServer, StopAllWithoutServers) {
  tarvResources resources;
  EXPECT_TRUE(resources.stopAll());
  // The mark alone turns the answer to false, even though there is no server left to stop.
  resources.markUnconfirmed();
  EXPECT_FALSE(resources.stopAll());
}

TEST(AdbServer, KillAndStopAnEndedProcess) {
  FakeAdb fake("server=exit\n");
  tarvProcessLaunch launch;
  launch.program = fake.adb();
  launch.args = {"-P", "1", "nodaemon", "server"};
  launch.env = tarvAdbEnv();
  auto cmd = tarvStartProcess(launch);
  ASSERT_TRUE(cmd.has_value());
  // The hold is taken before the background wait begins: on POSIX an ended child keeps its
  // identifier until it is waited for, and afterwards the number may belong to another process.
  auto hold = tarvHoldProcess((*cmd)->pid());
  ASSERT_TRUE(hold.has_value());
  auto done = tarvWaitInBackground(*cmd, *hold, {});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  auto server = tarvNewAdbServer(*cmd, *done, *hold, tarvSystemClock());
  // The record learns of the end from the background wait, on its own time, so the test polls and
  // does not expect it at once.
  ASSERT_TRUE(tarv_test::eventually([&] { return server->exited(); }));
  EXPECT_FALSE(server->holdAlive());
  // Killing a server that has already ended, even twice, must do no harm and must not spoil the
  // stop that follows.
  server->kill();
  server->kill();
  EXPECT_TRUE(server->stop());
  EXPECT_FALSE(tarvServerOwnsPort(server, 1));
  // A missing server is a valid question with the answer no.
  EXPECT_FALSE(tarvServerOwnsPort(nullptr, 1));
}

// A server record whose liveness the test sets, over a real listener's identifier.
class ScriptedServer final : public tarvAdbServer {
 public:
  explicit ScriptedServer(int pid) : pid_(pid) {}
  bool exited() const override { return exitedNow; }
  void kill() override {}
  bool stop() override { return true; }
  int pid() const override { return pid_; }
  bool holdAlive() const override { return aliveNow; }
  bool exitedNow = false;
  bool aliveNow = true;

 private:
  int pid_;
};

TEST(PortOwnership, OnlyALiveServerThatIsTheOnlyListener) {
  FakeAdb fake("server=listen\n");
  const int port = tarv_test::freePort();
  tarvProcessLaunch launch;
  launch.program = fake.adb();
  launch.args = {"-P", std::to_string(port), "nodaemon", "server"};
  launch.env = tarvAdbEnv();
  auto cmd = tarvStartProcess(launch);
  ASSERT_TRUE(cmd.has_value());
  // The process needs a moment to open its port; asking about ownership earlier would fail for the
  // wrong reason.
  ASSERT_TRUE(tarv_test::eventually([&] { return tarvPortOpen(port); }));
  auto server = std::make_shared<ScriptedServer>((*cmd)->pid());
  EXPECT_TRUE(tarvServerOwnsPort(server, port));
  // Ended, though its identifier still shows in the table.
  server->aliveNow = false;
  // Each flag is turned and set back on its own, so either one is shown to be enough to deny
  // ownership while the table still names the process.
  EXPECT_FALSE(tarvServerOwnsPort(server, port));
  server->aliveNow = true;
  server->exitedNow = true;
  EXPECT_FALSE(tarvServerOwnsPort(server, port));
  server->exitedNow = false;
  // A record that claims to be alive is not enough: the table lists a different identifier for
  // this port.
  EXPECT_FALSE(tarvServerOwnsPort(std::make_shared<ScriptedServer>((*cmd)->pid() + 1), port));
  EXPECT_FALSE(tarvServerOwnsPort(server, port + 1));  // nothing listens there
  (*cmd)->kill();
  (*cmd)->wait();
}

TEST(LeftoverServer, NothingListeningSucceedsAfterOneRead) {
  int reads = 0;
  int opens = 0;
  tarvLeftoverOps ops = tarvRealLeftoverOps();
  // Keeps the real reader before the field is replaced; calling ops.portOwners from inside the
  // wrapper would call the wrapper itself without end.
  auto real = ops.portOwners;
  ops.portOwners = [&](int port) {
    ++reads;
    return real(port);
  };
  ops.open = [&](int pid) {
    ++opens;
    return tarvOpenForTermination(pid);
  };
  EXPECT_TRUE(
      tarvClearLeftoverServer(tarv_test::freePort(), "C:\\kit\\platform-tools\\adb.exe", ops)
          .has_value());
  // An empty table settles it: no second read, and no process is opened.
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(opens, 0);
}

// A leftover server read from the real listener table: the kit's own adb (found by its image
// path) is ended and the port freed; an adb of another folder keeps running and is named by
// its real process id.
TEST(LeftoverServer, TheListenerInTheTableIsEndedOnlyWhenItIsTheKitsAdb) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "the kit's adb" : "another folder's adb");
    FakeAdb kit("server=listen\n");
    FakeAdb other("server=listen\n");
    const int port = tarv_test::freePort();
    tarvProcessLaunch launch;
    // Both copies are the same program, so only the folder of the running image tells the kit's
    // server from the other.
    launch.program = own ? kit.adb() : other.adb();
    launch.args = {"-P", std::to_string(port), "nodaemon", "server"};
    launch.env = tarvAdbEnv();
    auto started = tarvStartProcess(launch);
    ASSERT_TRUE(started.has_value()) << started.error().message();
    // Ends the process when the round is left, also through a failed ASSERT, which returns from
    // the test early. When the clean-up has already ended it, the kill finds nothing to do.
    struct Ended {
      std::shared_ptr<tarvProcess> p;
      ~Ended() {
        p->kill();
        p->wait();
      }
    } leftover{*started};
    ASSERT_TRUE(tarv_test::eventually([&] { return tarvPortOpen(port); }));
    // Proves that the table names this process alone before the clean-up acts on it, so the
    // outcome below cannot come from another listener.
    ASSERT_EQ(tarvPortOwners(port).value(), std::vector<int>{leftover.p->pid()});

    auto cleared = tarvClearLeftoverServer(port, kit.adb());
    if (own) {
      ASSERT_TRUE(cleared.has_value()) << cleared.error().message();
      EXPECT_TRUE(leftover.p->wait(20s).has_value());
      EXPECT_TRUE(tarvPortOwners(port).value().empty());
      EXPECT_FALSE(tarvPortOpen(port));
    } else {
      ASSERT_FALSE(cleared.has_value());
      EXPECT_EQ(cleared.error().message(),
                "Порт " + std::to_string(port) + " занят другой программой (процесс " +
                    std::to_string(leftover.p->pid()) + "). Сообщите инженеру.");
      // Still running after 300 ms, so nothing was sent to it before the refusal was returned.
      EXPECT_FALSE(leftover.p->wait(300ms).has_value());
      EXPECT_TRUE(tarvPortOpen(port));
    }
  }
}

TEST(LeftoverServer, FaultsNoRealPeerShows) {
  // owners is what the table read returns, and openRefused makes opening the owner fail. No
  // process is started: 4242 reaches the message from the table alone.
  struct Case {
    const char* name;
    tarvResult<std::vector<int>> owners;
    bool openRefused;
    std::string want;
  };
  const Case cases[] = {
      {"table unreadable", tarvFail("invalid TCP table"), false,
       "Windows не сообщает, кто занимает порт 15037. Сообщите инженеру."},
      {"owner refuses to be opened", std::vector<int>{4242}, true,
       "Порт 15037 занят другой программой (процесс 4242). Сообщите инженеру."},
  };
  for (const auto& c : cases) {
    tarvLeftoverOps ops = tarvRealLeftoverOps();
    ops.portOwners = [&](int) { return c.owners; };
    ops.open = [&](int pid) -> tarvResult<std::unique_ptr<tarvOpenedProcess>> {
      if (c.openRefused) return tarvFail("access denied");
      return tarvOpenForTermination(pid);
    };
    // For the unreadable table the inner text, "invalid TCP table", is replaced by a sentence for
    // the owner. A process that cannot be opened is treated as another program, since its image
    // cannot be compared.
    auto got = tarvClearLeftoverServer(15037, "C:\\kit\\adb.exe", ops);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
}

TEST(LeftoverServer, APortStillTakenAfterTwentyReads) {
  FakeAdb fake("server=idle\n");
  tarvProcessLaunch launch;
  launch.program = fake.adb();
  launch.args = {"-P", "1", "nodaemon", "server"};
  launch.env = tarvAdbEnv();
  auto cmd = tarvStartProcess(launch);
  ASSERT_TRUE(cmd.has_value());
  const int pid = (*cmd)->pid();
  int reads = 0;
  int pauses = 0;
  tarvLeftoverOps ops = tarvRealLeftoverOps();
  // The table keeps naming the process after it was terminated.
  ops.portOwners = [&](int) -> tarvResult<std::vector<int>> {
    ++reads;
    return std::vector<int>{pid};
  };
  // Counts without sleeping, so the twenty pauses of 250 ms, 5 s in real use, take no time here.
  ops.pause = [&](tarvDuration d) {
    EXPECT_EQ(d, 250ms);
    ++pauses;
  };
  auto got = tarvClearLeftoverServer(15037, fake.adb(), ops);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "Не удалось освободить порт 15037. Перезагрузите компьютер и запустите снова.");
  // The first read finds the owner; after its termination come twenty rounds of a pause and a
  // read, so 1 + 20 = 21.
  EXPECT_EQ(reads, 21);
  EXPECT_EQ(pauses, 20);
  EXPECT_TRUE((*cmd)->wait(0s).has_value());  // it was our adb, so it was terminated
}

TEST(LeftoverServer, AnotherProgramIsNeverTerminated) {
  FakeAdb kit;
  FakeAdb other("server=idle\n");
  tarvProcessLaunch launch;
  launch.program = other.adb();
  launch.args = {"-P", "1", "nodaemon", "server"};
  launch.env = tarvAdbEnv();
  auto cmd = tarvStartProcess(launch);
  ASSERT_TRUE(cmd.has_value());
  const int pid = (*cmd)->pid();
  tarvLeftoverOps ops = tarvRealLeftoverOps();
  // Two owners: the kit's own adb would qualify, the other one does not, so neither goes.
  FakeAdb ownCopy("server=idle\n");
  // The same launch settings are reused with another program. Both fakes are idle and open no
  // port, so the shared "-P 1" does not bring them into conflict.
  launch.program = ownCopy.adb();
  auto own = tarvStartProcess(launch);
  ASSERT_TRUE(own.has_value());
  const int ownPid = (*own)->pid();
  // The kit's own adb is listed first, so code that ended owners one by one while judging them
  // would have killed it before reaching the other.
  ops.portOwners = [&](int) -> tarvResult<std::vector<int>> {
    return std::vector<int>{ownPid, pid};
  };
  auto got = tarvClearLeftoverServer(15037, ownCopy.adb(), ops);
  ASSERT_FALSE(got.has_value());
  // The message names the process that does not qualify, not simply the first in the table.
  EXPECT_EQ(got.error().message(), "Порт 15037 занят другой программой (процесс " +
                                       std::to_string(pid) + "). Сообщите инженеру.");
  EXPECT_FALSE((*cmd)->wait(300ms).has_value());
  EXPECT_FALSE((*own)->wait(0s).has_value());
  for (auto& p : {*cmd, *own}) {
    p->kill();
    p->wait();
  }
}

TEST(LeftoverServer, PathsEqualUpToCaseAndDotElements) {
  FakeAdb fake("server=idle\n");
  tarvProcessLaunch launch;
  launch.program = fake.adb();
  launch.args = {"-P", "1", "nodaemon", "server"};
  launch.env = tarvAdbEnv();
  auto cmd = tarvStartProcess(launch);
  ASSERT_TRUE(cmd.has_value());
  const int pid = (*cmd)->pid();
  bool terminated = false;
  tarvLeftoverOps ops = tarvRealLeftoverOps();
  ops.portOwners = [&](int) -> tarvResult<std::vector<int>> {
    // The port counts as free only once the process has really ended, so the clean-up succeeds
    // through an actual termination and not through a scripted table.
    terminated = (*cmd)->wait(0s).has_value();
    return terminated ? std::vector<int>{} : std::vector<int>{pid};
  };
  // Adds a "." element and then puts ASCII letters in upper case: "/tmp/x/platform-tools/adb"
  // becomes "/TMP/X/PLATFORM-TOOLS/./ADB". On a case-sensitive file system no such file exists, so
  // the match has to come from comparing the paths as text.
  std::string expected =
      tarvPathText(fake.adb().parent_path()) + "/./" + tarvPathText(fake.adb().filename());
  std::transform(expected.begin(), expected.end(), expected.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  auto got = tarvClearLeftoverServer(15037, tarvPath(expected), ops);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE(terminated);
}

}  // namespace

// The adb client runs against the fake adb: its command line, environment and failures, on both
// targets (the Windows one under Wine).

#include "adb/adb_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "adb/testing/fake_adb.h"
#include "adb/testing/list_folder.h"
#include "base/testing/temp_folder.h"
#include "base/testing/wait.h"
#include "platform/file.h"
#include "platform/testing/scoped_env.h"

namespace {

using namespace std::chrono_literals;
using tarv_test::FakeAdb;

TEST(AdbQuery, RunsTheClientAgainstThePrivatePortWithTheKitEnvironment) {
  // The doubled backslashes leave \r and \n as text for the fake adb to expand, while the last,
  // real newline ends the line of its script.
  FakeAdb fake("devices=List of devices attached\\r\\nABC123\\tdevice\\r\\n\\r\\n\n");
  // The lambda limits the changed variables to this one call, so the checks below run without
  // them.
  auto out = [&] {
    const tarv_test::ScopedEnv serial("ANDROID_SERIAL", "SOMEONE-ELSES");
    const tarv_test::ScopedEnv marker("TARV_KIT_MARKER", "kept");
    return tarvAdbQuery(tarvContext::background(), fake.adb(), 15123, {"devices"});
  }();
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "List of devices attached\r\nABC123\tdevice\r\n\r\n");

  auto args = fake.calls("arg");
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0], (std::vector<std::string>{"-H", "127.0.0.1", "-P", "15123", "devices"}));
  auto env = fake.calls("env").at(0);
  EXPECT_NE(std::find(env.begin(), env.end(), "ADB_MDNS_AUTO_CONNECT=tarvel-none"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "TARV_KIT_MARKER=kept"), env.end());
  // adb takes its device from ANDROID_SERIAL when no -s is given, so a value inherited from the
  // user's shell could change what a query reaches.
  for (const auto& e : env) EXPECT_FALSE(e.starts_with("ANDROID_SERIAL=")) << e;
}

// The captured output lives in the work directory, so an unusable temporary folder does not
// matter, and nothing is left behind.
TEST(AdbQuery, CapturedOutputNeedsNoTemporaryFolder) {
  FakeAdb fake("devices=List of devices attached\\n\n");
  const auto before = tarv_test::listFolder(fake.work());
  const std::string missing = tarvPathText(fake.work() / "no-such-temp");
  // Windows looks at TEMP and TMP and POSIX systems at TMPDIR, so all three point to a folder that
  // does not exist and the test holds on both targets.
  auto out = [&] {
    const tarv_test::ScopedEnv temp("TEMP", missing);
    const tarv_test::ScopedEnv tmp("TMP", missing);
    const tarv_test::ScopedEnv tmpdir("TMPDIR", missing);
    return tarvAdbQuery(tarvContext::background(), fake.adb(), 15123, {"devices"});
  }();
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "List of devices attached\n");
  EXPECT_EQ(tarv_test::listFolder(fake.work()), before);
}

TEST(AdbQuery, NonZeroExitIsAnError) {
  // The list is printed in full before exit status 3. Output alone must not count as success.
  FakeAdb fake("devices=List of devices attached\\n\ndevices-exit=3\n");
  auto out = tarvAdbQuery(tarvContext::background(), fake.adb(), 15123, {"devices"});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "adb devices: exit status 3");
}

// The message begins with "cannot start " itself. Other failures of the query put the command
// first, as in "adb devices: exit status 3".
TEST(AdbQuery, StartFailureIsReturnedUnchanged) {
  tarv_test::TempFolder dir;
  auto out = tarvAdbQuery(tarvContext::background(), dir.path() / "adb.exe", 15123, {"devices"});
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().message().starts_with("cannot start ")) << out.error().message();
}

TEST(AdbQuery, TheCallersEndKillsTheQueryWithTheCallersError) {
  FakeAdb fake("devices-hang=1\n");
  auto session = tarvWithCancel(tarvContext::background());
  // The query blocks until its client ends, so it runs on another thread while this one cancels.
  auto result = std::async(std::launch::async, [&] {
    return tarvAdbQuery(session.context(), fake.adb(), 15123, {"devices"});
  });
  // Once the fake has recorded its arguments the client is running. Cancelling earlier could hit
  // the check before the start, and no process would be killed.
  ASSERT_TRUE(tarv_test::waitUntil([&] { return fake.calls("arg").size() == 1; }));
  session.cancel();
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  auto out = result.get();
  ASSERT_FALSE(out.has_value());
  // The query's own 3-second limit gives a plain error, so this tells the caller's cancellation
  // apart from it.
  EXPECT_TRUE(out.error().isCancelled());
}

}  // namespace

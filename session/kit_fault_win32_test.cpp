// The kit's wiring for a fault nothing catches, in a child process of its own: the private
// server is stopped and the stack is in last-session.err.

#include <gtest/gtest.h>

#include <string>

#include "adb/testing/fake_adb.h"
#include "base/testing/read_file.h"
#include "base/testing/temp_folder.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/process_image.h"
#include "platform/testing/free_port.h"
#include "platform/testing/scoped_env.h"

namespace {

using namespace std::chrono_literals;

TEST(KitFault, AFaultStopsTheServersAndLeavesItsStackInTheErrorFile) {
  const tarv_test::TempFolder folder("tarv-kit-fault-");
  const tarv_test::ScopedEnv localAppData("LOCALAPPDATA", tarvPathText(folder.path()));
  tarv_test::FakeAdb fake("server=listen\ndevices=List of devices attached\\nSCOPE1\\tdevice\\n\n");

  tarvProcessLaunch launch;
  launch.program = tarvPath(TARV_KIT_FAULT_CHILD);
  launch.args = {tarvPathText(fake.adb()), tarvPathText(fake.work()),
                 std::to_string(tarv_test::freePort())};
  launch.env = tarvCurrentEnvironment();  // LOCALAPPDATA above among them
  launch.captureStdout = true;
  auto child = tarvStartProcess(launch);
  ASSERT_TRUE(child) << child.error().message();
  const auto status = (*child)->wait(60s);
  ASSERT_TRUE(status.has_value());
  const std::string out = (*child)->output();
  EXPECT_EQ(static_cast<unsigned>(*status), 0xC0000005u) << out;

  const std::string err =
      tarv_test::readFile(folder.path() / "Tarvel" / "service" / "last-session.err");
  EXPECT_TRUE(err.starts_with("fault 0xc0000005\ntarv_kit_fault_child.exe+0x")) << err;

  const int pid = std::atoi(out.c_str());
  ASSERT_GT(pid, 0) << out;
  auto server = tarvOpenForTermination(pid);
  if (!server) return;  // already gone, as it should be
  // A server the handler left running would never end by itself; the test ends it then.
  const bool ended = (*server)->waitEnd(10s);
  EXPECT_TRUE(ended) << "the private server outlived the fault";
  if (!ended) {
    (void)(*server)->terminate();
    (void)(*server)->waitEnd(20s);
  }
}

}  // namespace

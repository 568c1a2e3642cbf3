#include "platform/fault_handler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "base/testing/read_file.h"
#include "base/testing/temp_folder.h"
#include "platform/file.h"
#include "platform/process.h"

namespace {

struct ChildRun {
  unsigned status = 0;
  std::string range;  // what the child printed: the faulting function's code
  std::string err;    // its standard error
};

ChildRun runChild(const std::string& mode) {
  ChildRun run;
  const tarv_test::TempFolder dir("tarv-fault-");
  const std::filesystem::path errPath = dir.path() / "err.txt";
  {
    auto err = tarvOpenFile(errPath, "wb");
    EXPECT_TRUE(err) << err.error().message();
    if (!err) return run;
    tarvProcessLaunch launch;
    launch.program = tarvPath(TARV_FAULT_CHILD);
    launch.args = {mode};
    launch.stderrFile = err->get();
    launch.captureStdout = true;
    auto child = tarvStartProcess(launch);
    EXPECT_TRUE(child) << child.error().message();
    if (!child) return run;
    const auto status = (*child)->wait(std::chrono::seconds(60));
    EXPECT_TRUE(status.has_value());
    if (!status) return run;
    run.status = static_cast<unsigned>(*status);
    run.range = (*child)->output();
  }
  run.err = tarv_test::readFile(errPath);
  return run;
}

// The first frame must be the faulting function's own, not the handler's or the thread start's.
void expectFirstFrameIn(const ChildRun& run, const std::string& head) {
  ASSERT_TRUE(run.err.starts_with(head + "tarv_fault_child.exe+0x")) << run.err;
  const std::string frame =
      run.err.substr(head.size(), run.err.find('\n', head.size()) - head.size());
  const unsigned long offset =
      std::strtoul(frame.substr(frame.find("+0x") + 3).c_str(), nullptr, 16);
  std::istringstream range(run.range);
  unsigned long begin = 0;
  unsigned long end = 0;
  ASSERT_TRUE(range >> begin >> end) << run.range;
  EXPECT_GE(offset, begin) << run.err << run.range;
  EXPECT_LT(offset, end) << run.err << run.range;
}

TEST(FaultHandler, AFaultOnAnyThreadLeavesItsStackAndRunsTheLastWord) {
  const ChildRun run = runChild("store");
  EXPECT_EQ(run.status, 0xC0000005u);
  expectFirstFrameIn(run, "fault 0xc0000005\n");
  EXPECT_TRUE(run.err.ends_with("\nservers stopped\n")) << run.err;
}

// The walk runs on a stack of its own, so an overflowed one is reported like any other fault.
TEST(FaultHandler, AStackOverflowIsReportedToo) {
  const ChildRun run = runChild("overflow");
  EXPECT_EQ(run.status, 0xC00000FDu);
  expectFirstFrameIn(run, "fault 0xc00000fd\n");
  EXPECT_TRUE(run.err.ends_with("\nservers stopped\n")) << run.err;
}

// A second fault while the servers are being stopped waits for the first one's end.
TEST(FaultHandler, ASecondFaultLeavesTheServersStopped) {
  const ChildRun run = runChild("twice");
  EXPECT_EQ(run.status, 0xC0000005u);
  expectFirstFrameIn(run, "fault 0xc0000005\n");
  EXPECT_TRUE(run.err.ends_with("\nservers stopped\n")) << run.err;
  EXPECT_EQ(run.err.find("fault 0x", 1), std::string::npos) << run.err;
}

}  // namespace

#include "platform/fault_handler.h"

#include <gtest/gtest.h>

#include "base/testing/read_file.h"
#include "base/testing/temp_folder.h"
#include "platform/file.h"
#include "platform/process.h"

namespace {

TEST(FaultHandler, AFaultOnAnyThreadLeavesItsStackAndRunsTheLastWord) {
  const tarv_test::TempFolder dir("tarv-fault-");
  const std::filesystem::path errPath = dir.path() / "err.txt";
  {
    auto err = tarvOpenFile(errPath, "wb");
    ASSERT_TRUE(err) << err.error().message();
    tarvProcessLaunch launch;
    launch.program = tarvPath(TARV_FAULT_CHILD);
    launch.stderrFile = err->get();
    auto child = tarvStartProcess(launch);
    ASSERT_TRUE(child) << child.error().message();
    const auto status = (*child)->wait(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(static_cast<unsigned>(*status), 0xC0000005u);
  }
  const std::string out = tarv_test::readFile(errPath);
  EXPECT_TRUE(out.starts_with("fault 0xc0000005\ntarv_fault_child.exe+0x")) << out;
  EXPECT_TRUE(out.ends_with("\nservers stopped\n")) << out;
}

}  // namespace

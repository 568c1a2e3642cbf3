// A started child gets no console. A console would need a console host process of its own, and
// Wine leaves that host running when the child is ended while it starts: the kit ends adb
// queries that way whenever a session stops.

#include <windows.h>

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "base/testing/wait.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/win32/kernel_handle.h"

namespace {

// The programs whose parent is `pid`, by name.
std::vector<std::wstring> childrenOf(DWORD pid) {
  std::vector<std::wstring> names;
  const tarvKernelHandle snapshot(
      tarvOrNullHandle(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)));
  if (!snapshot) return {L"(no process snapshot)"};
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID == pid) names.emplace_back(entry.szExeFile);
  }
  return names;
}

TEST(ProcessWin32, AChildRunsWithoutAConsoleHost) {
  tarvProcessLaunch launch;
  launch.program = tarvPath(TARV_TEST_CHILD);
  launch.args = {"out:ready", "sleep"};
  for (const auto& e : tarvCurrentEnvironment()) {
    if (e.starts_with("SystemRoot=") || e.starts_with("SYSTEMROOT=")) launch.env.push_back(e);
  }
  launch.captureStdout = true;
  auto child = tarvStartProcess(launch);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  ASSERT_TRUE(tarv_test::waitUntil([&] { return (*child)->output() == "ready\n"; }));
  EXPECT_EQ(childrenOf(static_cast<DWORD>((*child)->pid())), std::vector<std::wstring>{});
  (*child)->kill();
  EXPECT_TRUE((*child)->wait(std::chrono::seconds(20)).has_value());
}

}  // namespace

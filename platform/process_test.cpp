// Processes, holds, opened processes, listener owners and the loopback probe, against a real
// child program on each target (under Wine for Windows).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "base/testing/read_file.h"
#include "base/testing/temp_folder.h"
#include "base/testing/wait.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/path_clean.h"
#include "platform/port_owners.h"
#include "platform/process.h"
#include "platform/process_hold.h"
#include "platform/process_image.h"
#include "platform/tcp_probe.h"

namespace {

using namespace std::chrono_literals;

std::filesystem::path child() {
  return tarvPath(TARV_TEST_CHILD);
}

// The environment a child needs to run at all, plus `extra`.
std::vector<std::string> childEnv(std::vector<std::string> extra = {}) {
  for (const auto& e : tarvCurrentEnvironment()) {
    // Windows needs SystemRoot to load its libraries.
    if (e.starts_with("SystemRoot=") || e.starts_with("SYSTEMROOT=")) extra.push_back(e);
  }
  return extra;
}

std::shared_ptr<tarvProcess> start(std::vector<std::string> args, bool capture = true) {
  tarvProcessLaunch launch;
  launch.program = child();
  launch.args = std::move(args);
  launch.env = childEnv();
  launch.captureStdout = capture;
  auto p = tarvStartProcess(launch);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message());
  return p ? *p : nullptr;
}

// Waits (at most a generous 20 s) until the child has printed a line starting with `prefix`.
std::string awaitLine(const tarvProcess& p, const std::string& prefix) {
  std::string found;
  const auto printed = [&] {
    std::istringstream lines(p.output());
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(prefix)) {
        found = line;
        return true;
      }
    }
    return false;
  };
  return tarv_test::waitUntil(printed) ? found : "";
}

int listenedPort(const std::string& line) {
  return std::atoi(line.c_str() + 5);
}

TEST(Process, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> args = {"args", "a b",    "say \"hi\"", "C:\\my dir\\",
                                         "",     "tab\tx", "кириллица"};
  auto p = start(args);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->wait(), 0);
  std::string want;
  for (const auto& a : args) want += "<" + a + ">\n";
  EXPECT_EQ(p->output(), want);
}

TEST(Process, ChildGetsExactlyTheGivenEnvironment) {
  const std::string marker = "TARV_PROCESS_TEST_PARENT_ONLY";
  ASSERT_TRUE(tarvCurrentEnvironment().size() > 0);
  tarvProcessLaunch launch;
  launch.program = child();
  launch.args = {"env:TARV_GIVEN", "env:TARV_OTHER", "env:" + marker};
  launch.env = childEnv({"TARV_GIVEN=один два", "TARV_OTHER="});
  launch.captureStdout = true;
  // A variable of ours that the child must not see.
  ASSERT_TRUE(tarvSetEnv(marker, "1").has_value());
  auto p = tarvStartProcess(launch);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ((*p)->wait(), 0);
  EXPECT_EQ((*p)->output(), "TARV_GIVEN=один два\nTARV_OTHER=\n" + marker + "!\n");
}

TEST(Process, OutputAndErrorIntoFilesAndExitStatus) {
  const tarv_test::TempFolder dir("tarv-platform-");
  auto out = tarvOpenFile(dir.path() / "out.log", "wb");
  auto err = tarvOpenFile(dir.path() / "err.log", "wb");
  ASSERT_TRUE(out && err);
  tarvProcessLaunch launch;
  launch.program = child();
  launch.args = {"out:to stdout", "err:to stderr", "out:again", "exit:3"};
  launch.env = childEnv();
  launch.stdoutFile = out->get();
  launch.stderrFile = err->get();
  auto p = tarvStartProcess(launch);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ((*p)->wait(), 3);
  out->reset();
  err->reset();
  EXPECT_EQ(tarv_test::readFile(dir.path() / "out.log"), "to stdout\nagain\n");
  EXPECT_EQ(tarv_test::readFile(dir.path() / "err.log"), "to stderr\n");
  EXPECT_EQ((*p)->output(), "");
}

TEST(Process, KillEndsARunningChildAndThenReportsFinished) {
  auto p = start({"out:up", "sleep"});
  ASSERT_TRUE(p);
  ASSERT_EQ(awaitLine(*p, "up"), "up");
  EXPECT_FALSE(p->wait(50ms).has_value());
  EXPECT_EQ(p->kill(), tarvKillResult::delivered);
  auto status = p->wait(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_EQ(p->kill(), tarvKillResult::finished);
  EXPECT_EQ(p->wait(0s), status);
}

TEST(Process, StartFailureNamesTheProgram) {
  tarvProcessLaunch launch;
  launch.program = child().parent_path() / "no-such-program.exe";
  launch.env = childEnv();
  auto p = tarvStartProcess(launch);
  ASSERT_FALSE(p.has_value());
  EXPECT_NE(p.error().message().find("no-such-program.exe"), std::string::npos)
      << p.error().message();
}

TEST(Process, DestroyingTheOwnerLeavesTheChildRunning) {
  auto p = start({"out:up", "sleep"});
  ASSERT_TRUE(p);
  ASSERT_EQ(awaitLine(*p, "up"), "up");
  const int pid = p->pid();
  auto hold = tarvHoldProcess(pid);
  ASSERT_TRUE(hold.has_value()) << hold.error().message();
  p.reset();
  EXPECT_TRUE((*hold)->alive());

  auto opened = tarvOpenForTermination(pid);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  ASSERT_TRUE((*opened)->terminate().has_value());
  EXPECT_TRUE((*opened)->waitEnd(20s));
  EXPECT_FALSE((*hold)->alive());
}

TEST(ProcessHold, AliveUntilTheEndOrRelease) {
  auto p = start({"sleep"});
  ASSERT_TRUE(p);
  auto hold = tarvHoldProcess(p->pid());
  ASSERT_TRUE(hold.has_value()) << hold.error().message();
  EXPECT_TRUE((*hold)->alive());
  p->kill();
  p->wait();
  EXPECT_FALSE((*hold)->alive());

  auto q = start({"sleep"});
  ASSERT_TRUE(q);
  auto second = tarvHoldProcess(q->pid());
  ASSERT_TRUE(second.has_value());
  (*second)->release();
  EXPECT_FALSE((*second)->alive());
  (*second)->release();
  q->kill();
  q->wait();
}

TEST(ProcessHold, RefusedForAProcessThatDoesNotExist) {
  // Beyond Linux's largest identifier, and not one Windows hands out.
  constexpr int kNoSuchPid = 0x7FFFFFFC;
  EXPECT_FALSE(tarvHoldProcess(kNoSuchPid).has_value());
  EXPECT_FALSE(tarvOpenForTermination(kNoSuchPid).has_value());
}

// ASCII letters only: enough for the build's own paths.
bool sameIgnoringCase(std::string a, std::string b) {
  for (auto* s : {&a, &b}) {
    for (char& c : *s) {
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
  }
  return a == b;
}

TEST(OpenedProcess, ImagePathIsTheChildProgram) {
  auto p = start({"sleep"});
  ASSERT_TRUE(p);
  auto opened = tarvOpenForTermination(p->pid());
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  auto image = (*opened)->imagePath();
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_TRUE(sameIgnoringCase(
      tarvCleanWindowsPath(tarvPathText(*image)),
      tarvCleanWindowsPath(tarvPathText(std::filesystem::weakly_canonical(child())))))
      << tarvPathText(*image);
  EXPECT_FALSE((*opened)->waitEnd(0s));
  ASSERT_TRUE((*opened)->terminate().has_value());
  EXPECT_TRUE((*opened)->waitEnd(20s));
  EXPECT_TRUE(p->wait(20s).has_value());
}

TEST(PortOwners, OneProcessOnBothFamiliesIsOneOwner) {
  auto p = start({"listen:both", "sleep"});
  ASSERT_TRUE(p);
  const std::string line = awaitLine(*p, "port ");
  ASSERT_FALSE(line.empty());
  const int port = listenedPort(line);
  auto owners = tarvPortOwners(port);
  ASSERT_TRUE(owners.has_value()) << owners.error().message();
  EXPECT_EQ(*owners, std::vector<int>{p->pid()});
  EXPECT_TRUE(tarvLoopbackAccepts(port, 5s));

  p->kill();
  p->wait();
  owners = tarvPortOwners(port);
  ASSERT_TRUE(owners.has_value()) << owners.error().message();
  EXPECT_TRUE(owners->empty());
  EXPECT_FALSE(tarvLoopbackAccepts(port, 500ms));
}

TEST(PortOwners, TwoListenersAreTwoOwners) {
  auto v4 = start({"listen4:0", "sleep"});
  ASSERT_TRUE(v4);
  const int port = listenedPort(awaitLine(*v4, "port "));
  ASSERT_GT(port, 0);
  auto v6 = start({"listen6:" + std::to_string(port), "sleep"});
  ASSERT_TRUE(v6);
  if (v6->wait(0s).has_value() || awaitLine(*v6, "port ").empty()) {
    v4->kill();
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  auto owners = tarvPortOwners(port);
  ASSERT_TRUE(owners.has_value()) << owners.error().message();
  std::vector<int> want = {v4->pid(), v6->pid()};
  std::sort(want.begin(), want.end());
  std::sort(owners->begin(), owners->end());
  EXPECT_EQ(*owners, want);
  for (auto& p : {v4, v6}) {
    p->kill();
    p->wait();
  }
}

TEST(PortOwners, NothingListening) {
  auto p = start({"listen:both"});  // binds, prints and exits: the port is free afterwards
  ASSERT_TRUE(p);
  p->wait();
  const int port = listenedPort(awaitLine(*p, "port "));
  ASSERT_GT(port, 0);
  auto owners = tarvPortOwners(port);
  ASSERT_TRUE(owners.has_value()) << owners.error().message();
  EXPECT_TRUE(owners->empty());
}

}  // namespace

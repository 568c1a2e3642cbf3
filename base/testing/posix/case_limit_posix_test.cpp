// A case that runs over its bound, for real: this program runs one of its own cases with a 1 s
// bound, and that case leaves a daemon and a folder behind while it waits for what never comes.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/testing/read_file.h"
#include "base/testing/temp_folder.h"
#include "base/testing/wait.h"

namespace {

using namespace std::chrono_literals;

constexpr char kReport[] = "TARV_CASE_LIMIT_TEST_REPORT";

// Alive and not a zombie (a daemon's zombie waits for whoever adopted it).
bool running(pid_t pid) {
  std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(statFile)), {});
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Run only by the case below, as its own program.
TEST(DISABLED_CaseLimitChild, RunsOver) {
  const char* report = std::getenv(kReport);
  ASSERT_NE(report, nullptr);
  tarv_test::TempFolder folder("tarv-case-limit-");
  // A daemon: its shell ends at once, so its parent is no longer this program.
  const std::string daemon =
      "sh -c 'sleep 600 </dev/null >/dev/null 2>&1 & echo $!' > " + std::string(report) + "/daemon";
  ASSERT_EQ(std::system(daemon.c_str()), 0);
  tarv_test::writeFile(std::string(report) + "/folder", folder.path().string());
  (void)tarv_test::waitUntil([] { return false; }, 60s);
}

TEST(CaseLimit, ARunOverNamesItsWaitAndStopsWhatTheCaseStarted) {
  tarv_test::TempFolder report("tarv-case-report-");
  const std::string command = "TARV_CASE_LIMIT=1 " + std::string(kReport) + "=" +
                              report.path().string() + " /proc/" + std::to_string(::getpid()) +
                              "/exe --gtest_also_run_disabled_tests"
                              " --gtest_filter=DISABLED_CaseLimitChild.RunsOver 2>&1";
  std::FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  std::array<char, 4096> buf;
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;)
    out.append(buf.data(), n);
  const int status = ::pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;

  EXPECT_NE(out.find("[ TIME OUT ] DISABLED_CaseLimitChild.RunsOver ran over its 1 s; last step: "
                     "waiting at base/testing/posix/case_limit_posix_test.cpp:"),
            std::string::npos)
      << out;
  const pid_t daemon = std::atoi(tarv_test::readFile(report.path() / "daemon").c_str());
  ASSERT_GT(daemon, 0) << out;
  if (running(daemon)) (void)::kill(daemon, SIGKILL);  // not left behind by this test either
  EXPECT_FALSE(running(daemon)) << "the daemon " << daemon << " outlived the case";
  const std::string folder = tarv_test::readFile(report.path() / "folder");
  ASSERT_FALSE(folder.empty()) << out;
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

}  // namespace

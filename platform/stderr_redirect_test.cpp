#include "platform/stderr_redirect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "base/testing/read_file.h"
#include "platform/env.h"
#include "platform/file.h"

// Writes through the system's own standard error (descriptor 2 / STD_ERROR_HANDLE); one
// definition per system, beside its backend.
void tarvTestWriteSystemStderr(std::string_view text);

namespace {

// One file name for the test and its death-test child, which on Windows runs the test again
// from its start: the child finds the parent's name in the environment it inherited.
std::filesystem::path sharedErrFile() {
  constexpr const char* kVariable = "TARV_STDERR_TEST_FILE";
  if (auto known = tarvGetEnv(kVariable)) return tarvPath(*known);
  std::random_device device;
  const auto path =
      std::filesystem::temp_directory_path() / ("tarv-stderr-" + std::to_string(device()) + ".err");
  (void)tarvSetEnv(kVariable, tarvPathText(path));
  return path;
}

std::string takeAll(const std::filesystem::path& path) {
  std::string text = tarv_test::readFile(path);
  std::filesystem::remove(path);
  return text;
}

void redirectOrDie(const std::filesystem::path& path) {
  auto file = tarvOpenFile(path, "wb");
  if (!file || !tarvRedirectStderr(file->get())) std::_Exit(2);
  file->reset();  // closing the file leaves standard error valid
}

// The redirect lasts for the rest of the process's life, so each case runs in a child.
TEST(StderrRedirectDeathTest, EveryWayOfWritingLandsInTheFile) {
  const auto path = sharedErrFile();
  EXPECT_EXIT(
      {
        redirectOrDie(path);
        std::fputs("stdio\n", stderr);
        std::cerr << "iostream" << std::endl;
        tarvTestWriteSystemStderr("system\n");
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(takeAll(path), "stdio\niostream\nsystem\n");
}

TEST(StderrRedirectDeathTest, AFatalRuntimeReportLandsInTheFile) {
  const auto path = sharedErrFile();
  EXPECT_EXIT(
      {
        redirectOrDie(path);
        // An exception nobody catches ends the process with the runtime's report.
        std::thread([] { throw std::runtime_error("fault for the error file"); }).join();
      },
      [](int status) { return status != 0; }, "");
  const std::string text = takeAll(path);
  EXPECT_NE(text.find("fault for the error file"), std::string::npos) << text;
}

}  // namespace

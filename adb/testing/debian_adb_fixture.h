#pragma once
// The fixture of the tests that run Debian's adb against emulated devices (Linux only).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "adb/adb_server.h"
#include "adb/testing/emulated_device.h"
#include "base/testing/temp_folder.h"
#include "platform/testing/scoped_env.h"

namespace tarv_test {

// A work folder with Debian's adb as platform-tools/adb, a free port, a HOME of the suite's own
// (adb keeps its key under $HOME/.android), and every server of the case proven stopped. One
// case at a time, on the test's thread.
class DebianAdbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Debian's adb program itself.
  [[nodiscard]] static std::filesystem::path debianAdb();
  // An emulated device on `adbPort` (the adb servers scan 5555-5585); null, with a failed
  // test, when it cannot start.
  [[nodiscard]] static std::unique_ptr<tarvEmulatedDevice> device(
      int adbPort, const std::string& model = "Tarvel_Scope");

  TempFolder work_{"tarv-adb-"};
  std::filesystem::path adb_;
  int port_ = 0;
  tarvResources resources_;

 private:
  struct Home;
  static std::unique_ptr<Home> home_;
};

}  // namespace tarv_test

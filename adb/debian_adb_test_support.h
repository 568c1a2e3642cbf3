#pragma once
// The fixture of the tests that run Debian's adb (TARV_DEBIAN_ADB) against emulated devices.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "adb/adb_server.h"
#include "adb/adb_test_support.h"
#include "platform/env.h"
#include "tools/emulated-device/emulated_device.h"

namespace tarv_test {

// A work directory with Debian's adb as platform-tools/adb, a free port, a HOME of the suite's
// own (adb keeps its key under $HOME/.android), and every server of the case proven stopped.
class DebianAdbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = std::make_unique<TempDir>();
    ASSERT_TRUE(tarvSetEnv("HOME", tarvPathText(home_->path())).has_value());
  }
  static void TearDownTestSuite() { home_.reset(); }
  void SetUp() override {
    adb_ = copyAdb(tarvPath(TARV_DEBIAN_ADB), work_.path(), "platform-tools");
    port_ = freePort();
  }
  void TearDown() override { EXPECT_TRUE(resources_.stopAll()); }

  // An emulated device on `adbPort` (the adb servers scan 5555-5585).
  static std::unique_ptr<tarvEmulatedDevice> device(int adbPort,
                                                    const std::string& model = "Tarvel_Scope") {
    tarvEmulatedDeviceOptions options;
    options.adbPort = adbPort;
    options.model = model;
    auto d = tarvEmulatedDevice::start(options);
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
    return d ? std::move(*d) : nullptr;
  }

  static inline std::unique_ptr<TempDir> home_;
  TempDir work_;
  std::filesystem::path adb_;
  int port_ = 0;
  tarvResources resources_;
};

}  // namespace tarv_test

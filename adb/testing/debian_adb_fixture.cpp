/*
 * Gives each case its own copy of Debian's adb and a free port, while one HOME folder serves the
 * whole suite. The suite's HOME is in place before SetUp installs adb, and TearDown fails the case
 * when a server registered in resources_ cannot be stopped.
 */
#include "adb/testing/debian_adb_fixture.h"

#include "adb/testing/adb_copy.h"
#include "base/testing/case_limit.h"
#include "platform/file.h"
#include "platform/testing/free_port.h"

namespace tarv_test {

// The order matters: env takes its value from folder, and is destroyed before the folder is.
struct DebianAdbTest::Home {
  TempFolder folder{"tarv-adb-home-"};
  ScopedEnv env{"HOME", tarvPathText(folder.path())};
};

std::unique_ptr<DebianAdbTest::Home> DebianAdbTest::home_;

void DebianAdbTest::SetUpTestSuite() {
  home_ = std::make_unique<Home>();
}

void DebianAdbTest::TearDownTestSuite() {
  home_.reset();
}

void DebianAdbTest::SetUp() {
  adb_ = copyAdb(debianAdb(), work_.path(), "platform-tools");
  port_ = freePort();
  noteStep("running Debian's adb of " + work_.path().string() + " on port " +
           std::to_string(port_));
}

void DebianAdbTest::TearDown() {
  noteStep("stopping the case's adb servers on port " + std::to_string(port_));
  EXPECT_TRUE(resources_.stopAll());
}

std::filesystem::path DebianAdbTest::debianAdb() {
  return tarvPath(TARV_DEBIAN_ADB);
}

std::unique_ptr<tarvEmulatedDevice> DebianAdbTest::device(int adbPort, const std::string& model) {
  tarvEmulatedDeviceOptions options;
  options.adbPort = adbPort;
  options.model = model;
  noteStep("starting an emulated device for adb port " + std::to_string(adbPort));
  auto d = tarvEmulatedDevice::start(options);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
  return d ? std::move(*d) : nullptr;
}

}  // namespace tarv_test

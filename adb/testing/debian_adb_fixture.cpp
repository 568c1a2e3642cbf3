#include "adb/testing/debian_adb_fixture.h"

#include "adb/testing/adb_copy.h"
#include "platform/file.h"
#include "platform/testing/free_port.h"

namespace tarv_test {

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
}

void DebianAdbTest::TearDown() {
  EXPECT_TRUE(resources_.stopAll());
}

std::filesystem::path DebianAdbTest::debianAdb() {
  return tarvPath(TARV_DEBIAN_ADB);
}

std::unique_ptr<tarvEmulatedDevice> DebianAdbTest::device(int adbPort, const std::string& model) {
  tarvEmulatedDeviceOptions options;
  options.adbPort = adbPort;
  options.model = model;
  auto d = tarvEmulatedDevice::start(options);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
  return d ? std::move(*d) : nullptr;
}

}  // namespace tarv_test

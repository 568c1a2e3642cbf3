// Following the device list against Debian's adb and the emulated device. Linux only;
// serialised with every other test that starts adb servers or emulated devices.

#include "adb/device_track.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "adb/adb_server.h"
#include "adb/start_adb.h"
#include "adb/testing/debian_adb_fixture.h"
#include "base/testing/wait.h"

namespace {

using namespace std::chrono_literals;

// The lists one tracking call has received so far, shared with the thread that runs it.
struct Lists {
  std::mutex mu;
  std::vector<std::string> seen;
  void add(std::string_view list) {
    std::lock_guard lock(mu);
    seen.emplace_back(list);
  }
  bool any(const std::string& needle) {
    std::lock_guard lock(mu);
    for (const auto& l : seen)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
};

class DeviceTrack : public tarv_test::DebianAdbTest {
 protected:
  std::future<tarvStatus> track(const tarvContext& ctx) {
    return std::async(std::launch::async, [this, ctx] {
      return tarvTrackDevices(ctx, port_, [this](std::string_view l) { lists_.add(l); });
    });
  }

  Lists lists_;
};

TEST_F(DeviceTrack, SeesADeviceAttachedLaterAndEndsWithTheServer) {
  auto scope = device(5555);
  ASSERT_TRUE(scope);
  auto server = tarvStartAdb(resources_.ctx(), resources_, adb_, port_, work_.path());
  ASSERT_TRUE(server.has_value()) << server.error().message();
  auto ended = track(resources_.ctx());
  // The current list comes first, before any change.
  ASSERT_TRUE(tarv_test::waitUntil([&] { return lists_.any("emulator-5554\tdevice\n"); }));
  EXPECT_FALSE(lists_.any("emulator-5556"));

  auto other = device(5557);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->announce(port_).has_value());
  EXPECT_TRUE(tarv_test::waitUntil([&] { return lists_.any("emulator-5556\t"); }));

  (*server)->kill();
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  const tarvStatus status = ended.get();
  ASSERT_FALSE(status.has_value());
  EXPECT_FALSE(status.error().isCancelled()) << status.error().message();
}

TEST_F(DeviceTrack, EndsWhenItsContextEndsOrNothingListens) {
  EXPECT_FALSE(tarvTrackDevices(resources_.ctx(), port_, [](std::string_view) {}).has_value());

  auto server = tarvStartAdb(resources_.ctx(), resources_, adb_, port_, work_.path());
  ASSERT_TRUE(server.has_value()) << server.error().message();
  tarvCancelContext ctx = tarvWithCancel(resources_.ctx());
  auto ended = track(ctx.context());
  // Connected and waiting for a change that never comes.
  ASSERT_TRUE(tarv_test::waitUntil([&] { return lists_.any(""); }));
  ctx.cancel();
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  const tarvStatus status = ended.get();
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().isCancelled()) << status.error().message();
}

}  // namespace

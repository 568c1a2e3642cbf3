// The private server and the leftover clean-up against Debian's adb and the emulated device.
// Linux only; serialised with every other test that starts adb servers or emulated devices.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "adb/adb_env.h"
#include "adb/adb_query.h"
#include "adb/adb_server.h"
#include "adb/adb_test_support.h"
#include "adb/debian_adb_test_support.h"
#include "adb/device_list.h"
#include "adb/leftover_server.h"
#include "adb/port_ownership.h"
#include "adb/start_adb.h"
#include "base/manual_clock.h"
#include "platform/env.h"
#include "platform/process.h"
#include "tools/emulated-device/emulated_device.h"

namespace {

using namespace std::chrono_literals;
using tarv_test::TempDir;

constexpr const char* kNotStarted = "ADB не запустился. Сообщите инженеру.";

// A listening socket of the test's own, on 127.0.0.1 or [::1].
class Listener {
 public:
  Listener(int family, int port) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc;
    if (family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(std::uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      int one = 1;
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(std::uint16_t(port));
      a.sin6_addr = in6addr_loopback;
      rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ok_ = rc == 0 && ::listen(fd_, 4) == 0;
  }
  ~Listener() { ::close(fd_); }
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

class RealAdb : public tarv_test::DebianAdbTest {
 protected:
  // "adb -P port nodaemon server" from the given copy, outside the kit's bookkeeping.
  std::shared_ptr<tarvProcess> bareServer(const std::filesystem::path& adb) {
    tarvProcessLaunch launch;
    launch.program = adb;
    launch.args = {"-P", std::to_string(port_), "nodaemon", "server"};
    launch.env = tarvAdbEnv();
    auto p = tarvStartProcess(launch);
    EXPECT_TRUE(p.has_value());
    if (!p) return nullptr;
    const int pid = (*p)->pid();
    EXPECT_TRUE(tarv_test::eventually([&] {
      auto owners = tarvPortOwners(port_);
      return owners && *owners == std::vector<int>{pid};
    }));
    return *p;
  }
};

TEST_F(RealAdb, StartedServerOwnsThePortAndListsTheDevice) {
  auto scope = device(5555);
  ASSERT_TRUE(scope);
  auto server = tarvStartAdb(resources_.ctx(), resources_, adb_, port_, work_.path());
  ASSERT_TRUE(server.has_value()) << server.error().message();
  EXPECT_TRUE(tarvServerOwnsPort(*server, port_));
  auto devices = tarvListDevices(resources_.ctx(), adb_, port_);
  ASSERT_TRUE(devices.has_value()) << devices.error().message();
  EXPECT_EQ(*devices, (std::vector<tarvDevice>{{"emulator-5554", "device"}}));
  EXPECT_TRUE(tarvForeignDevices(*devices, {"EMULATOR-5554"}).empty());

  EXPECT_TRUE((*server)->stop());
  EXPECT_FALSE(tarvServerOwnsPort(*server, port_));
  EXPECT_TRUE(tarvPortOwners(port_).value().empty());
}

TEST_F(RealAdb, ADeviceAttachedWhileTheServerRunsIsListedAndAnswers) {
  auto server = tarvStartAdb(resources_.ctx(), resources_, adb_, port_, work_.path());
  ASSERT_TRUE(server.has_value()) << server.error().message();
  auto other = device(5557, "Other_Phone");
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->announce(port_).has_value());
  std::vector<tarvDevice> seen;
  EXPECT_TRUE(tarv_test::eventually([&] {
    auto devices = tarvListDevices(resources_.ctx(), adb_, port_);
    if (devices) seen = *devices;
    return !seen.empty();
  }));
  EXPECT_EQ(seen, (std::vector<tarvDevice>{{"emulator-5556", "device"}}));
  EXPECT_EQ(tarvForeignDevices(seen, {"TSCOPE-1"}), seen);

  // What an engineer's client does through the tunnel.
  auto model = tarvAdbQuery(resources_.ctx(), adb_, port_,
                            {"-s", "emulator-5556", "shell", "getprop", "ro.product.model"});
  ASSERT_TRUE(model.has_value()) << model.error().message();
  EXPECT_EQ(*model, "Other_Phone\n");
}

TEST_F(RealAdb, ASecondListenerMeansOwnershipIsNeverProven) {
  Listener intruder(AF_INET6, port_);  // adb itself listens on 127.0.0.1 only
  ASSERT_TRUE(intruder.ok());
  tarvManualClock clock;
  tarvResources resources(clock);
  auto result = std::async(std::launch::async, [&] {
    return tarvStartAdb(resources.ctx(), resources, adb_, port_, work_.path());
  });
  // Time moves only once adb listens beside the intruder, so every check sees both.
  ASSERT_TRUE(tarv_test::eventually([&] {
    auto owners = tarvPortOwners(port_);
    return owners && owners->size() == 2;
  }));
  auto server = tarv_test::pumped(clock, [&] { return result.get(); });
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error().message(), kNotStarted);
  EXPECT_EQ(tarvPortOwners(port_).value(), std::vector<int>{int(::getpid())});
  EXPECT_TRUE(tarv_test::pumped(clock, [&] { return resources.stopAll(); }));
}

TEST_F(RealAdb, AServerThatCannotListenEndsAndDidNotStart) {
  Listener taken(AF_INET, port_);
  ASSERT_TRUE(taken.ok());
  auto server = tarvStartAdb(resources_.ctx(), resources_, adb_, port_, work_.path());
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error().message(), kNotStarted);
  EXPECT_FALSE(tarv_test::slurp(work_.path() / "adb-server.log.err").empty());
}

TEST_F(RealAdb, LeftoverKitAdbIsEndedAndThePortFreed) {
  auto leftover = bareServer(adb_);
  ASSERT_TRUE(leftover);
  auto cleared = tarvClearLeftoverServer(port_, adb_);
  ASSERT_TRUE(cleared.has_value()) << cleared.error().message();
  EXPECT_TRUE(leftover->wait(20s).has_value());
  EXPECT_TRUE(tarvPortOwners(port_).value().empty());
}

TEST_F(RealAdb, AdbFromAnotherFolderKeepsRunning) {
  const auto otherSdk =
      tarv_test::copyAdb(tarvPath(TARV_DEBIAN_ADB), work_.path(), "Android/Sdk/platform-tools");
  auto foreign = bareServer(otherSdk);
  ASSERT_TRUE(foreign);
  auto cleared = tarvClearLeftoverServer(port_, adb_);
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().message(),
            "Порт " + std::to_string(port_) + " занят другой программой (процесс " +
                std::to_string(foreign->pid()) + "). Сообщите инженеру.");
  EXPECT_FALSE(foreign->wait(500ms).has_value());
  foreign->kill();
  foreign->wait();
}

}  // namespace

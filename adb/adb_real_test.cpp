// The private server and the leftover clean-up against Debian's adb and the emulated device.
// Linux only; serialised with every other test that starts adb servers or emulated devices.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>

#include "adb/adb_query.h"
#include "adb/adb_server.h"
#include "adb/device_list.h"
#include "adb/leftover_server.h"
#include "adb/port_ownership.h"
#include "adb/start_adb.h"
#include "adb/testing/adb_copy.h"
#include "adb/testing/bare_server.h"
#include "adb/testing/debian_adb_fixture.h"
#include "base/manual_clock.h"
#include "base/testing/read_file.h"
#include "base/testing/wait.h"
#include "platform/port_owners.h"
#include "platform/process.h"
#include "platform/tcp_listener.h"

namespace {

using namespace std::chrono_literals;

// The base fixture supplies the adb copy, the port, the work folder and the emulated devices. This
// class adds a server started without tarvStartAdb, to play one left behind or one that belongs to
// another program.
class RealAdb : public tarv_test::DebianAdbTest {
 protected:
  // A bare server from the given copy on the case's port, once it is the port's only listener.
  std::optional<tarv_test::BareServer> bareServer(const std::filesystem::path& adb) {
    auto p = tarv_test::startBareServer(adb, port_);
    EXPECT_TRUE(p.has_value());
    if (!p) return std::nullopt;
    const int pid = (*p)->pid();
    // A started process need not be listening yet. Comparing the whole owner list with this one
    // pid also rules out a second listener, which would blur what the clean-up tests show.
    EXPECT_TRUE(tarv_test::waitUntil([&] {
      auto owners = tarvPortOwners(port_);
      return owners && *owners == std::vector<int>{pid};
    }));
    return std::move(*p);
  }
};

TEST_F(RealAdb, StartedServerOwnsThePortAndListsTheDevice) {
  // adb names an emulator after its console port, one below its adb port, so 5555 appears as
  // emulator-5554.
  auto scope = device(5555);
  ASSERT_TRUE(scope);
  auto server = tarvStartAdb(resources_.ctx(), resources_, adb_, port_, work_.path());
  ASSERT_TRUE(server.has_value()) << server.error().message();
  EXPECT_TRUE(tarvServerOwnsPort(*server, port_));
  auto devices = tarvListDevices(resources_.ctx(), adb_, port_);
  ASSERT_TRUE(devices.has_value()) << devices.error().message();
  EXPECT_EQ(*devices, (std::vector<tarvDevice>{{"emulator-5554", "device"}}));
  // The scope is given in capitals and still matches, so letter case alone does not make a device
  // foreign.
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
  // The server is already running when this device appears, so the device has to report itself to
  // the server's port.
  ASSERT_TRUE(other->announce(port_).has_value());
  // adb lists a new device as offline until their handshake is over.
  const std::vector<tarvDevice> want{{"emulator-5556", "device"}};
  // Kept outside the wait so that, on a timeout, the comparison below prints the last list
  // received.
  std::vector<tarvDevice> seen;
  EXPECT_TRUE(tarv_test::waitUntil([&] {
    auto devices = tarvListDevices(resources_.ctx(), adb_, port_);
    if (devices) seen = *devices;
    return seen == want;
  }));
  EXPECT_EQ(seen, want);
  EXPECT_EQ(tarvForeignDevices(seen, {"TSCOPE-1"}), seen);

  // What an engineer's client does through the tunnel.
  auto model = tarvAdbQuery(resources_.ctx(), adb_, port_,
                            {"-s", "emulator-5556", "shell", "getprop", "ro.product.model"});
  ASSERT_TRUE(model.has_value()) << model.error().message();
  EXPECT_EQ(*model, "Other_Phone\n");
}

TEST_F(RealAdb, ASecondListenerMeansOwnershipIsNeverProven) {
  // adb itself listens on 127.0.0.1 only.
  const auto intruder = tarvTcpListener::listen("::1", port_);
  ASSERT_TRUE(intruder.has_value()) << intruder.error().message();
  // A manual clock with its own resources keeps the start's checks from running out before both
  // listeners are there.
  tarvManualClock clock;
  tarvResources resources(clock);
  auto result = std::async(std::launch::async, [&] {
    return tarvStartAdb(resources.ctx(), resources, adb_, port_, work_.path());
  });
  // Time moves only once adb listens beside the intruder, so every check sees both.
  ASSERT_TRUE(tarv_test::waitUntil([&] {
    auto owners = tarvPortOwners(port_);
    // One owner is this process with the ::1 listener, the other is adb.
    return owners && owners->size() == 2;
  }));
  auto server = tarv_test::pumped(clock, [&] { return result.get(); });
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error().message(), kTarvAdbNotStartedText);
  // The failed start must take its adb down again, which leaves this process as the sole owner.
  EXPECT_EQ(tarvPortOwners(port_).value(), std::vector<int>{int(::getpid())});
  // Stopping may wait on the manual clock too, so the clock has to be moved meanwhile.
  EXPECT_TRUE(tarv_test::pumped(clock, [&] { return resources.stopAll(); }));
}

TEST_F(RealAdb, AServerThatCannotListenEndsAndDidNotStart) {
  // Holds the very address adb needs, so here the server fails by itself, unlike beside the ::1
  // listener. Its complaint must end up in the error log in the work folder.
  const auto taken = tarvTcpListener::listen("127.0.0.1", port_);
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  auto server = tarvStartAdb(resources_.ctx(), resources_, adb_, port_, work_.path());
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error().message(), kTarvAdbNotStartedText);
  EXPECT_FALSE(tarv_test::readFile(work_.path() / "adb-server.log.err").empty());
}

TEST_F(RealAdb, LeftoverKitAdbIsEndedAndThePortFreed) {
  auto leftover = bareServer(adb_);
  ASSERT_TRUE(leftover);
  auto cleared = tarvClearLeftoverServer(port_, adb_);
  ASSERT_TRUE(cleared.has_value()) << cleared.error().message();
  // A free port alone would not prove that the process has ended, so its exit is awaited as well.
  EXPECT_TRUE((*leftover)->wait(20s).has_value());
  EXPECT_TRUE(tarvPortOwners(port_).value().empty());
}

TEST_F(RealAdb, AdbFromAnotherFolderKeepsRunning) {
  // The same program copied to another folder, so the location is what sets it apart from the
  // kit's adb.
  const auto otherSdk = tarv_test::copyAdb(debianAdb(), work_.path(), "Android/Sdk/platform-tools");
  auto foreign = bareServer(otherSdk);
  ASSERT_TRUE(foreign);
  auto cleared = tarvClearLeftoverServer(port_, adb_);
  ASSERT_FALSE(cleared.has_value());
  // The Russian text says that the port is taken by another program, names its process id and asks
  // the user to tell the engineer.
  EXPECT_EQ(cleared.error().message(),
            "Порт " + std::to_string(port_) + " занят другой программой (процесс " +
                std::to_string((*foreign)->pid()) + "). Сообщите инженеру.");
  // No exit status after half a second means that the foreign server is still running.
  EXPECT_FALSE((*foreign)->wait(500ms).has_value());
}

}  // namespace

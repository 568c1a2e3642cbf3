// Whole sessions over a home line: the kit, Debian's adb and the emulated scope in the owner's
// network namespace (this process runs there, under with-wan-link), the relay stand-in and the
// engineer's adb client in the relay's, joined by a vde link whose delay, loss, bandwidth and
// outages each case sets. The kit runs with the product's keepalive (15 s, three ticks), so the
// cases that wait for it take about a minute each.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "adb/testing/emulated_device.h"
#include "base/testing/read_file.h"
#include "base/testing/temp_folder.h"
#include "base/testing/wait.h"
#include "platform/testing/free_port.h"
#include "platform/testing/scoped_env.h"
#include "relay/testing/relay_stand_in.h"
#include "session/testing/kit_session.h"

using namespace std::chrono_literals;
using tarv_test::waitUntil;

namespace {

const std::string kReconnect = "Связь прервалась, переподключаюсь через 5 секунд...";

// The link made by with-wan-link, and the changes a case makes to it.
struct WanLink {
  std::string state;
  std::string tool;
  std::string ownerNs;
  std::string relayNs;
  std::string relayIp;

  static std::optional<WanLink> fromEnvironment() {
    const char* file = std::getenv("TARV_WAN_LINK");
    const char* tool = std::getenv("TARV_WAN_TOOL");
    if (file == nullptr || tool == nullptr) return std::nullopt;
    const auto j = nlohmann::json::parse(tarv_test::readFile(file), nullptr, false);
    if (!j.is_object()) return std::nullopt;
    return WanLink{j.at("state").get<std::string>(), tool, j.at("owner_ns").get<std::string>(),
                   j.at("relay_ns").get<std::string>(), j.at("relay_ip").get<std::string>()};
  }
  // One wirefilter command: "loss 100", "delay 30", "bandwidth LR32000" (LR: the uplink).
  [[nodiscard]] bool set(const std::string& command) const {
    return tarv_test::runCommand(tarv_test::shellQuote(tool) + " set " +
                                 tarv_test::shellQuote(state) + " " + command)
        .has_value();
  }
};

class SessionOverWan : public ::testing::Test {
 protected:
  void SetUp() override {
    auto link = WanLink::fromEnvironment();
    ASSERT_TRUE(link) << "run under tests/wan/with-wan-link";
    link_ = *link;
    // Each case starts from a clean 30 ms line.
    ASSERT_TRUE(link_.set("loss 0"));
    ASSERT_TRUE(link_.set("delay 30"));
    ASSERT_TRUE(link_.set("bandwidth 0"));
    auto scope = tarvEmulatedDevice::start({.adbPort = 5555});
    ASSERT_TRUE(scope) << scope.error().message();
    scope_ = std::move(*scope);
  }
  void TearDown() override {
    (void)link_.set("loss 0");
    kit_.reset();
    scope_.reset();
    relay_.reset();
  }
  void startRelay(std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--wait-interval", "1", "--listen", link_.relayIp});
    relay_ = std::make_unique<tarv_test::RelayStandIn>(options, link_.relayNs);
    ASSERT_TRUE(relay_->ok()) << relay_->error();
  }
  void startKit() {
    kit_ = std::make_unique<tarv_test::KitSession>(relay_->config(), adbPort_, "tarv-wan-");
    kit_->start();
  }
  int sessionPort(const std::string& number) {
    std::istringstream in(relay_->engineer({"list"}).value_or(""));
    std::string n, rest;
    int port = 0;
    while (in >> n >> port && std::getline(in, rest)) {
      if (n == number) return port;
    }
    return 0;
  }
  // The kit's session number once it shows one.
  std::string number() {
    EXPECT_TRUE(waitUntil([&] { return !kit_->number().empty(); }, 60s));
    return kit_->number();
  }
  int heldSession() {
    startKit();
    const std::string n = number();
    EXPECT_TRUE(relay_->engineer({"claim", n}));
    EXPECT_TRUE(relay_->engineer({"hold", n}));
    EXPECT_TRUE(waitUntil([&] { return kit_->view().phaseSeen("access"); }, 60s));
    return sessionPort(n);
  }
  // Debian's adb on the relay's side, through the session's forward.
  std::string adb(int port, const std::string& args, int seconds = 20) {
    return tarv_test::runCommand("ip netns exec " + tarv_test::shellQuote(link_.relayNs) +
                                 " env HOME=" + tarv_test::shellQuote(home_.path().string()) +
                                 " timeout " + std::to_string(seconds) + " adb -H 127.0.0.1 -P " +
                                 std::to_string(port) + " -s emulator-5554 " + args + " 2>&1")
        .value_or("<failed>");
  }
  std::string model(int port) { return adb(port, "shell getprop ro.product.model"); }
  bool dropped() const { return kit_->view().hasLine(kReconnect); }

  WanLink link_;
  tarv_test::TempFolder home_{"tarv-wan-home-"};
  tarv_test::ScopedEnv homeEnv_{"HOME", home_.path().string()};
  const int adbPort_ = tarv_test::freePort();
  std::unique_ptr<tarvEmulatedDevice> scope_;
  std::unique_ptr<tarv_test::RelayStandIn> relay_;
  std::unique_ptr<tarv_test::KitSession> kit_;
};

TEST_F(SessionOverWan, ASilentDropDuringTheClaimWaitIsNoticedAndTheClaimHeard) {
  startRelay();
  startKit();
  const std::string n = number();
  ASSERT_FALSE(n.empty());
  // The claim wait's shell is up on the relay, then the link dies.
  ASSERT_TRUE(waitUntil([&] { return relay_->shells() >= 1; }, 60s));
  ASSERT_TRUE(link_.set("loss 100"));
  // Claimed and held while the kit cannot hear it.
  ASSERT_TRUE(relay_->engineer({"claim", n}));
  ASSERT_TRUE(relay_->engineer({"hold", n}));
  // The keepalive gives up 30 to 45 s after the link died.
  ASSERT_TRUE(waitUntil([&] { return kit_->view().hasLine(kReconnect); }, 90s));
  EXPECT_TRUE(kit_->view().hasLine("   ssh: keepalive: the relay stopped answering"))
      << kit_->logText();
  ASSERT_TRUE(link_.set("loss 0"));
  ASSERT_TRUE(waitUntil([&] { return kit_->view().phaseSeen("access"); }, 60s));
  EXPECT_EQ(model(sessionPort(n)), "Tarvel_Scope\n");
}

TEST_F(SessionOverWan, ASilentDropDuringRegistrationEndsAtTheLimit) {
  // The relay takes 3 s to answer; the link dies while it thinks.
  startRelay({"--enroll-delay", "3"});
  startKit();
  ASSERT_TRUE(waitUntil([&] { return relay_->registrationRequests() == 1; }, 60s));
  ASSERT_TRUE(link_.set("loss 100"));
  EXPECT_NE(kit_->exitCode(), 0);
  EXPECT_TRUE(kit_->view().hasLine("   the relay did not answer the registration within 20 s"));
  EXPECT_TRUE(kit_->view().hasLine(
      "\nСервер Tarvel не ответил. Проверьте интернет и сообщите инженеру текст выше."));
}

TEST_F(SessionOverWan, AFiveSecondOutageDuringAccessDoesNotEndIt) {
  startRelay();
  const int port = heldSession();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(link_.set("loss 100"));
  std::this_thread::sleep_for(5s);
  ASSERT_TRUE(link_.set("loss 0"));
  EXPECT_EQ(model(port), "Tarvel_Scope\n");
  EXPECT_FALSE(dropped()) << kit_->logText();
}

TEST_F(SessionOverWan, AMinuteOutageEndsAccessAndAccessReturnsWithTheLink) {
  startRelay();
  const int port = heldSession();
  ASSERT_GT(port, 0);
  const std::size_t before = kit_->view().statusCount();
  ASSERT_TRUE(link_.set("loss 100"));
  // The keepalive ends the run within 45 s; the outage lasts 60.
  ASSERT_TRUE(waitUntil([&] { return dropped(); }, 60s));
  std::this_thread::sleep_for(15s);
  ASSERT_TRUE(link_.set("loss 0"));
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return kit_->view().phaseSeen("access", before + 1); }, 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - back, 30s);
  EXPECT_EQ(model(port), "Tarvel_Scope\n");
}

TEST_F(SessionOverWan, HeavyLossAndASlowUplinkCauseNoCut) {
  startRelay();
  const int port = heldSession();
  ASSERT_GT(port, 0);
  // A minute of 30 % loss each way, with the engineer asking now and then.
  ASSERT_TRUE(link_.set("loss 30"));
  for (auto until = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5s)) {
    (void)model(port);
  }
  ASSERT_TRUE(link_.set("loss 0"));
  EXPECT_FALSE(dropped()) << kit_->logText();
  EXPECT_EQ(model(port), "Tarvel_Scope\n");
  // A pull at 256 kbit/s up: about 16 s for 512 KiB, with the keepalives behind it.
  ASSERT_TRUE(link_.set("bandwidth LR32000"));
  scope_->putFile("/sdcard/big.bin", std::string(512 * 1024, 'x'));
  const auto back = home_.path() / "big.bin";
  const std::string pulled = adb(port, "pull /sdcard/big.bin " + back.string(), 120);
  EXPECT_EQ(tarv_test::readFile(back).size(), 512u * 1024) << pulled;
  EXPECT_FALSE(dropped()) << kit_->logText();
}

}  // namespace

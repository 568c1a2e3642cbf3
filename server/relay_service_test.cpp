// The relay's rules on the SQLite registry, with instants given by the test.

#include "server/relay_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "base/testing/temp_folder.h"
#include "server/sqlite_registry.h"

namespace {

constexpr std::int64_t kT0 = 1'800'000'000;

// A distinct valid key blob per index.
std::string keyFor(int i) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string k = "AAAAC3NzaC1lZDI1NTE5AAAAI";
  for (int j = 0; j < 42; ++j) k += kAlphabet[(i >> (j % 4 * 6)) % 64 ^ (j % 7)];
  return k + "A";  // the last sextet's low bits stay zero
}

tarvOpenRequest request(int i) {
  return {"0.4.0", "ssh-ed25519", keyFor(i), {"SN" + std::to_string(i)}};
}

class RelayService : public ::testing::Test {
 protected:
  RelayService() { reopen(); }
  // A new connection to the same file, as after a restart of the relay host.
  void reopen() {
    service.reset();
    registry.reset();
    registry = std::make_unique<tarvSqliteRegistry>((folder.path() / "registry.sqlite").string());
    service = std::make_unique<tarvRelayService>(
        *registry, settings, [this](int p) { return !busyPorts.contains(p); },
        [this](std::uint64_t n) { return pick % n; });
  }
  tarvSessionRecord registered(int i, const std::string& source = "192.0.2.1",
                               std::int64_t now = kT0) {
    auto r = service->registerSession(request(i), source, now);
    if (auto* no = std::get_if<tarvRefusal>(&r)) {
      ADD_FAILURE() << "refused: " << no->reason << " " << no->text;
      return {};
    }
    return std::get<tarvSessionRecord>(r);
  }
  std::string refusal(int i, const std::string& source = "192.0.2.1", std::int64_t now = kT0) {
    auto r = service->registerSession(request(i), source, now);
    if (auto* no = std::get_if<tarvRefusal>(&r)) return no->reason;
    return "ok";
  }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : service->audit(1000))
      out.push_back(e.event + " " + e.number + " " + e.detail);
    return out;
  }

  tarv_test::TempFolder folder{"tarv-registry-"};
  tarvRelaySettings settings = [] {
    tarvRelaySettings s;
    s.portMin = 31000;
    s.portMax = 31999;
    return s;
  }();
  std::set<int> busyPorts;
  std::uint64_t pick = 0;  // always the first free number and port
  std::unique_ptr<tarvSqliteRegistry> registry;
  std::unique_ptr<tarvRelayService> service;
};

TEST_F(RelayService, NumbersAreUniqueAmongLiveSessionsAndRestAfterTheyEnd) {
  const auto a = registered(1);
  const auto b = registered(2);
  EXPECT_EQ(a.number, "0000");
  EXPECT_EQ(b.number, "0001");
  ASSERT_TRUE(service->claim("ann", a.number, "198.51.100.7", kT0 + 1).ok);
  ASSERT_TRUE(service->close("ann", a.number, "done", "198.51.100.7", kT0 + 2).ok);
  // Ended, but not given out again within the cool-down...
  EXPECT_EQ(registered(3, "192.0.2.1", kT0 + 3).number, "0002");
  EXPECT_EQ(registered(4, "192.0.2.1", kT0 + 2 + settings.cooldown - 1).number, "0003");
  // ...and free again after it.
  EXPECT_EQ(registered(5, "192.0.2.1", kT0 + 2 + settings.cooldown).number, "0000");
}

TEST_F(RelayService, PortsComeFromTheRangeWithoutCollision) {
  settings.portMin = 31000;
  settings.portMax = 31002;
  settings.cooldown = 100;
  busyPorts = {31001};  // another program on the relay holds it
  reopen();
  pick = 1;  // the second candidate first
  const auto a = registered(1);
  const auto b = registered(2);
  EXPECT_EQ(std::set<int>({a.port, b.port}), std::set<int>({31000, 31002}));
  EXPECT_EQ(refusal(3), "busy");
  ASSERT_TRUE(service->close("ann", a.number, "", "x", kT0 + 1).ok);
  EXPECT_EQ(refusal(4, "192.0.2.1", kT0 + 2), "busy") << "an ended session's port rests";
  EXPECT_EQ(registered(5, "192.0.2.1", kT0 + 101).port, a.port);
}

TEST_F(RelayService, RecordsSurviveARestart) {
  const auto a = registered(1);
  ASSERT_FALSE(service->addEngineer({"ann", "ssh-ed25519", keyFor(100), 0}, kT0));
  ASSERT_TRUE(service->hold("ann", a.number, "198.51.100.7", kT0 + 5).ok);
  reopen();
  const auto live = service->liveSessions(kT0 + 6);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].number, a.number);
  EXPECT_EQ(live[0].state, "held");
  EXPECT_EQ(live[0].engineer, "ann");
  EXPECT_EQ(service->heldBy("ann", kT0 + 6).size(), 1u);
  ASSERT_TRUE(service->engineerByKey(keyFor(100)));
  EXPECT_EQ(events().size(), 4u);  // engineer-add, register, claim, hold
  EXPECT_EQ(refusal(1, "192.0.2.1", kT0 + 7), "bad-key") << "the key is still registered";
}

TEST_F(RelayService, ExpiryEndsSessionsAtTheirTimeAndAuditsIt) {
  const auto unclaimed = registered(1);
  const auto claimed = registered(2);
  ASSERT_TRUE(service->claim("ann", claimed.number, "x", kT0 + 1).ok);
  EXPECT_EQ(service->expire(kT0 + settings.claimPeriod - 1), 0);
  EXPECT_EQ(service->expire(kT0 + settings.claimPeriod), 1);
  EXPECT_EQ(service->session(unclaimed.id)->reason, "unclaimed");
  EXPECT_EQ(service->session(unclaimed.id)->endedAt, kT0 + settings.claimPeriod);
  EXPECT_EQ(service->liveSessions(kT0 + settings.claimPeriod).size(), 1u);
  EXPECT_EQ(service->expire(kT0 + settings.sessionPeriod + 60), 1);
  EXPECT_EQ(service->session(claimed.id)->reason, "expired");
  EXPECT_EQ(service->session(claimed.id)->endedAt, kT0 + settings.sessionPeriod);
  const auto log = service->audit(10);
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[3].event, "expire");
  EXPECT_EQ(log[3].detail, "unclaimed");
  EXPECT_EQ(log[4].detail, "expired");
  EXPECT_EQ(log[4].engineer, "ann");
  EXPECT_EQ(log[4].serials, "SN2");
  // An engineer cannot act on an ended session.
  EXPECT_FALSE(service->hold("ann", claimed.number, "x", kT0 + settings.sessionPeriod + 61).ok);
}

TEST_F(RelayService, AFloodFromOneAddressLeavesAnotherANumber) {
  settings.maxUnclaimedPerSource = 3;
  settings.maxRegistrationsPerSource = 5;
  settings.maxRegistrations = 8;
  settings.maxSessions = 10;
  reopen();
  int i = 0;
  for (; i < 3; ++i) registered(i, "203.0.113.66");
  EXPECT_EQ(refusal(i++, "203.0.113.66"), "busy") << "unclaimed cap";
  // Claimed ones leave the unclaimed cap, but the address's rate still counts them.
  for (const auto& r : service->liveSessions(kT0))
    ASSERT_TRUE(service->claim("ann", r.number, "x", kT0).ok);
  registered(i++, "203.0.113.66");
  registered(i++, "203.0.113.66");
  EXPECT_EQ(refusal(i++, "203.0.113.66"), "busy") << "rate per address";
  EXPECT_EQ(refusal(i++, "203.0.113.66", kT0 + 10), "busy");
  // The honest owner elsewhere is not affected, up to the shared limit.
  for (int k = 0; k < 3; ++k) registered(i++, "198.51.100.1");
  EXPECT_EQ(refusal(i++, "198.51.100.2"), "busy") << "total rate";
  // After the window the flooder may register again.
  EXPECT_EQ(refusal(i++, "203.0.113.66", kT0 + settings.registrationWindow), "ok");
}

TEST_F(RelayService, AClaimedSessionIsOneEngineersAndFailedClaimsAreLimited) {
  settings.maxFailedClaims = 3;
  settings.failedClaimWindow = 600;
  reopen();
  const auto a = registered(1);
  ASSERT_TRUE(service->claim("ann", a.number, "198.51.100.7", kT0).ok);
  EXPECT_FALSE(service->hold("bob", a.number, "198.51.100.8", kT0).ok);
  EXPECT_FALSE(service->close("bob", a.number, "", "198.51.100.8", kT0).ok);
  EXPECT_TRUE(service->heldBy("bob", kT0).empty());
  const std::string other = a.number == "9999" ? "9998" : "9999";
  EXPECT_FALSE(service->claim("bob", other, "198.51.100.8", kT0).ok);
  // Three failures: the next claim is refused even for a live number, and logged.
  const auto b = registered(2);
  const auto limited = service->claim("bob", b.number, "198.51.100.8", kT0 + 1);
  EXPECT_FALSE(limited.ok);
  EXPECT_TRUE(limited.text.starts_with("busy")) << limited.text;
  EXPECT_TRUE(service->claim("ann", b.number, "198.51.100.7", kT0 + 1).ok) << "ann is not limited";
  const auto log = service->audit(100);
  EXPECT_EQ(std::ranges::count_if(log, [](const auto& e) { return e.event == "claim-failed"; }), 4);
  EXPECT_EQ(log.back().event, "claim");
  EXPECT_EQ(log.back().detail, "from=198.51.100.7");
  EXPECT_EQ(log.back().source, "192.0.2.1");
  EXPECT_EQ(log.back().version, "0.4.0");
}

TEST_F(RelayService, AnEndedKeyMayStillLogInToHearWhyButNotAfterTheGrace) {
  const auto a = registered(1);
  ASSERT_TRUE(service->claim("ann", a.number, "x", kT0).ok);
  ASSERT_TRUE(service->close("ann", a.number, "done", "x", kT0 + 10).ok);
  EXPECT_EQ(service->sessionsOfKey(keyFor(1), kT0 + 10 + settings.keepAfterEnd - 1).size(), 1u);
  EXPECT_TRUE(service->sessionsOfKey(keyFor(1), kT0 + 10 + settings.keepAfterEnd).empty());
  EXPECT_TRUE(service->sessionsOfKey(keyFor(2), kT0).empty());
}

}  // namespace

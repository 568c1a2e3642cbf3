// The relay's rules on each registry back end, with instants given by the test.

#include "server/relay_service.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "base/testing/temp_folder.h"
#include "server/pg_registry.h"
#include "server/sqlite_registry.h"
#include "server/testing/pg_cluster.h"

namespace {

// The tests count time as seconds from this base and pass it in as an argument, so a cool-down of
// an hour is checked without waiting for it.
constexpr std::int64_t kT0 = 1'800'000'000;

// A distinct valid key blob per index.
std::string keyFor(int i) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string k = "AAAAC3NzaC1lZDI1NTE5AAAAI";
  // Cycles through the four lowest 6-bit groups of i, so indexes below 2^24 give different keys.
  // The XOR with 0..6 changes only the low three bits and keeps the index inside the 64-character
  // table. For i = 1 the first two characters are both B, from 1 ^ 0 and 0 ^ 1.
  for (int j = 0; j < 42; ++j) k += kAlphabet[(i >> (j % 4 * 6)) % 64 ^ (j % 7)];
  return k + "A";  // the last sextet's low bits stay zero
}

// Key and serial both follow from i, so the same index twice means the same kit registering twice.
// A test that wants another session must use a fresh index.
tarvOpenRequest request(int i) {
  return {"0.4.0", "ssh-ed25519", keyFor(i), {"SN" + std::to_string(i)}};
}

// The parameter names the back end: "sqlite" or "postgresql".
class RelayService : public ::testing::TestWithParam<std::string> {
 protected:
  // GoogleTest builds a new fixture for each test, so no sessions carry over from one test to the
  // next. conninfo has to be set before reopen(), which connects with it.
  RelayService() {
    if (GetParam() == "postgresql") conninfo = tarv_test::newPgDatabase();
    reopen();
  }
  // A new connection to the same store, as relay host `host` would open it.
  std::unique_ptr<tarvRegistry> open(const std::string& host = "relay1") {
    // Only the PostgreSQL registry is told the host. With SQLite the name is dropped, and a
    // "second host" is simply a second connection to the same file.
    if (GetParam() == "postgresql")
      return std::make_unique<tarvPgRegistry>(conninfo, host, TARV_PG_MIGRATIONS);
    return std::make_unique<tarvSqliteRegistry>((folder.path() / "registry.sqlite").string());
  }
  // A new connection to the same store, as after a restart of the relay host.
  void reopen() {
    // The service goes before the registry it was built on, and the old connection is gone before
    // the new one opens, so what is read afterwards comes from the store.
    service.reset();
    registry.reset();
    registry = open();
    // Both callbacks read the fixture's members at the time of the call, so a test can change
    // busyPorts or pick without reopening. Tests that change settings call reopen() to build a
    // service with them.
    service = std::make_unique<tarvRelayService>(
        *registry, settings, [this](int p) { return !busyPorts.contains(p); },
        [this](std::uint64_t n) { return pick % n; });
  }
  tarvSessionRecord registered(int i, const std::string& source = "192.0.2.1",
                               std::int64_t now = kT0) {
    auto r = service->registerSession(request(i), source, now);
    if (auto* no = std::get_if<tarvRefusal>(&r)) {
      // An ASSERT macro needs a function returning void, so the helper records a failure and
      // returns an empty record; the test then runs on with that record.
      ADD_FAILURE() << "refused: " << no->reason << " " << no->text;
      return {};
    }
    return std::get<tarvSessionRecord>(r);
  }
  // Gives the refusal's reason, or "ok". With "ok" the session really was registered and goes on
  // holding its number and port.
  std::string refusal(int i, const std::string& source = "192.0.2.1", std::int64_t now = kT0) {
    auto r = service->registerSession(request(i), source, now);
    if (auto* no = std::get_if<tarvRefusal>(&r)) return no->reason;
    return "ok";
  }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    // The fields are joined by single blanks, as in "tunnel 0000 host=relay1", so tests can match
    // on the start of the string. An empty field still leaves its blank.
    for (const auto& e : service->audit(1000))
      out.push_back(e.event + " " + e.number + " " + e.detail);
    return out;
  }

  // Members are destroyed in reverse order: the service, then the registry, and the folder last,
  // so the SQLite file is closed before its folder is removed.
  tarv_test::TempFolder folder{"tarv-registry-"};
  // Only the port range differs from the defaults. Tests write their times in terms of
  // settings.cooldown and the like, so they follow a change of the defaults.
  tarvRelaySettings settings = [] {
    tarvRelaySettings s;
    s.portMin = 31000;
    s.portMax = 31999;
    return s;
  }();
  std::set<int> busyPorts;
  std::uint64_t pick = 0;  // always the first free number and port
  std::string conninfo;
  std::unique_ptr<tarvRegistry> registry;
  std::unique_ptr<tarvRelayService> service;
};

// The parameter becomes the end of the test's name, as in
// Registry/RelayService.RecordsSurviveARestart/sqlite. GoogleTest allows only letters, digits and
// underscores there, which a new back end's name must respect.
INSTANTIATE_TEST_SUITE_P(Registry, RelayService, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// The cool-down runs from the end of the session, not from its registration. With the default of
// 3600 s and an end at kT0 + 2, number 0000 still rests at kT0 + 3601 and is given out at kT0 +
// 3602.
TEST_P(RelayService, NumbersAreUniqueAmongLiveSessionsAndRestAfterTheyEnd) {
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

// Three ports with one held elsewhere leave room for two sessions. The third is refused although
// the per-source cap of five unclaimed sessions is not reached, so "busy" here can only come from
// the ports.
TEST_P(RelayService, PortsComeFromTheRangeWithoutCollision) {
  settings.portMin = 31000;
  settings.portMax = 31002;
  settings.cooldown = 100;
  busyPorts = {31001};  // another program on the relay holds it
  reopen();
  pick = 1;  // the second candidate first
  const auto a = registered(1);
  const auto b = registered(2);
  // Compared as a set, because which of the two sessions gets which port depends on the order of
  // the candidates, and that is not what is tested.
  EXPECT_EQ(std::set<int>({a.port, b.port}), std::set<int>({31000, 31002}));
  EXPECT_EQ(refusal(3), "busy");
  // An engineer can close a session that nobody has claimed.
  ASSERT_TRUE(service->close("ann", a.number, "", "x", kT0 + 1).ok);
  EXPECT_EQ(refusal(4, "192.0.2.1", kT0 + 2), "busy") << "an ended session's port rests";
  // Closed at kT0 + 1 with a cool-down of 100, the port is free from kT0 + 101. The other session
  // is still live, so a.port is the only one that can come back.
  EXPECT_EQ(registered(5, "192.0.2.1", kT0 + 101).port, a.port);
}

TEST_P(RelayService, RecordsSurviveARestart) {
  const auto a = registered(1);
  // addEngineer returns something only when it fails, hence ASSERT_FALSE for the good case.
  ASSERT_FALSE(service->addEngineer({"ann", "ssh-ed25519", keyFor(100), 0}, kT0));
  // Holding an unclaimed session claims it on the way, which is why the audit below has a claim
  // entry that no call here asks for by name.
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
  // request(1) carries the key of the live session. The reason differs from "busy", so a kit's
  // repeated key can be told apart from a full relay.
  EXPECT_EQ(refusal(1, "192.0.2.1", kT0 + 7), "bad-key") << "the key is still registered";
}

// Two services on two connections act as two relay hosts over one store. What one records, the
// other must see at once, since both read the record from the registry.
TEST_P(RelayService, TheTunnelsHostIsRecordedWhenItMovesAndLeftOnlyByThatHost) {
  const auto a = registered(1);
  ASSERT_TRUE(service->hold("ann", a.number, "x", kT0 + 1).ok);
  // The kit's tunnel comes back through a second host, as after the first one died.
  auto other = open("relay2");
  // second refers to *other, which is declared first and so outlives it. Neither is touched by
  // reopen(), which replaces only the fixture's own pair.
  tarvRelayService second(*other, settings, [](int) { return true; });
  EXPECT_EQ(service->recordTunnel(a.id, "relay1", kT0 + 2)->tunnelHost, "relay1");
  EXPECT_EQ(service->recordTunnel(a.id, "relay1", kT0 + 3)->tunnelHost, "relay1");
  EXPECT_EQ(second.recordTunnel(a.id, "relay2", kT0 + 4)->tunnelHost, "relay2");
  // An unknown id yields an empty result, while a known but ended session, further down, yields
  // its record with no host set.
  EXPECT_FALSE(second.recordTunnel(a.id + 100, "relay2", kT0 + 4)) << "no such session";
  // The first host's stale login ends late: the record still names the second.
  service->leaveTunnel(a.id, "relay1");
  EXPECT_EQ(service->session(a.id)->tunnelHost, "relay2");
  reopen();
  EXPECT_EQ(service->liveSessions(kT0 + 5).at(0).tunnelHost, "relay2") << "kept over a restart";
  second.leaveTunnel(a.id, "relay2");
  EXPECT_EQ(service->session(a.id)->tunnelHost, "");
  // An ended session takes no host.
  ASSERT_TRUE(service->close("ann", a.number, "", "x", kT0 + 6).ok);
  EXPECT_EQ(second.recordTunnel(a.id, "relay2", kT0 + 7)->tunnelHost, "");
  std::vector<std::string> tunnels;
  for (const auto& e : events()) {
    if (e.starts_with("tunnel ")) tunnels.push_back(e);
  }
  // Four recordings were made for this session but only two are audited: repeating relay1 changes
  // nothing, and the one after the close is not taken. The entries come oldest first.
  EXPECT_EQ(tunnels, (std::vector<std::string>{"tunnel " + a.number + " host=relay1",
                                               "tunnel " + a.number + " host=relay2"}));
}

// Deadlines are inclusive: with the default claim period nothing ends at kT0 + 3599, and the
// unclaimed session ends at kT0 + 3600. The claimed one is then bound only by the session period.
// expire() returns how many sessions it ended.
TEST_P(RelayService, ExpiryEndsSessionsAtTheirTimeAndAuditsIt) {
  const auto unclaimed = registered(1);
  const auto claimed = registered(2);
  ASSERT_TRUE(service->claim("ann", claimed.number, "x", kT0 + 1).ok);
  EXPECT_EQ(service->expire(kT0 + settings.claimPeriod - 1), 0);
  EXPECT_EQ(service->expire(kT0 + settings.claimPeriod), 1);
  EXPECT_EQ(service->session(unclaimed.id)->reason, "unclaimed");
  EXPECT_EQ(service->session(unclaimed.id)->endedAt, kT0 + settings.claimPeriod);
  EXPECT_EQ(service->liveSessions(kT0 + settings.claimPeriod).size(), 1u);
  // The sweep runs a minute late on purpose. endedAt must still be the deadline itself, kT0 +
  // 14400 with the defaults, and not the time of the sweep.
  EXPECT_EQ(service->expire(kT0 + settings.sessionPeriod + 60), 1);
  EXPECT_EQ(service->session(claimed.id)->reason, "expired");
  EXPECT_EQ(service->session(claimed.id)->endedAt, kT0 + settings.sessionPeriod);
  const auto log = service->audit(10);
  // Two registrations, one claim and two expiries, so the expiries are entries 3 and 4.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[3].event, "expire");
  EXPECT_EQ(log[3].detail, "unclaimed");
  EXPECT_EQ(log[4].detail, "expired");
  EXPECT_EQ(log[4].engineer, "ann");
  EXPECT_EQ(log[4].serials, "SN2");
  // An engineer cannot act on an ended session.
  EXPECT_FALSE(service->hold("ann", claimed.number, "x", kT0 + settings.sessionPeriod + 61).ok);
}

// The limits are small enough to reach one after the other: 3 unclaimed and 5 registrations for
// one address, 8 registrations in total. maxSessions stays above the 8 sessions that come about,
// so it is never the cause of a refusal here.
TEST_P(RelayService, AFloodFromOneAddressLeavesAnotherANumber) {
  settings.maxUnclaimedPerSource = 3;
  settings.maxRegistrationsPerSource = 5;
  settings.maxRegistrations = 8;
  settings.maxSessions = 10;
  reopen();
  int i = 0;
  for (; i < 3; ++i) registered(i, "203.0.113.66");
  // i moves on even when the call is refused, so a later attempt brings a fresh key and cannot
  // fail as "bad-key" instead.
  EXPECT_EQ(refusal(i++, "203.0.113.66"), "busy") << "unclaimed cap";
  // Claimed ones leave the unclaimed cap, but the address's rate still counts them.
  for (const auto& r : service->liveSessions(kT0))
    ASSERT_TRUE(service->claim("ann", r.number, "x", kT0).ok);
  // With the first three claimed, these two bring the address to five registrations but only two
  // unclaimed sessions. The next refusal therefore comes from the rate and not from the unclaimed
  // cap.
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

// A failed hold and a failed close count against the engineer just like a failed claim, so bob's
// three different calls use up his limit of three. Otherwise numbers could be tried out through
// the other commands.
TEST_P(RelayService, AClaimedSessionIsOneEngineersAndFailedClaimsAreLimited) {
  settings.maxFailedClaims = 3;
  settings.failedClaimWindow = 600;
  reopen();
  const auto a = registered(1);
  ASSERT_TRUE(service->claim("ann", a.number, "198.51.100.7", kT0).ok);
  EXPECT_FALSE(service->hold("bob", a.number, "198.51.100.8", kT0).ok);
  EXPECT_FALSE(service->close("bob", a.number, "", "198.51.100.8", kT0).ok);
  EXPECT_TRUE(service->heldBy("bob", kT0).empty());
  // Any number without a live session will do; the condition keeps it different from a's.
  const std::string other = a.number == "9999" ? "9998" : "9999";
  EXPECT_FALSE(service->claim("bob", other, "198.51.100.8", kT0).ok);
  // Three failures: the next claim is refused even for a live number, and logged.
  const auto b = registered(2);
  const auto limited = service->claim("bob", b.number, "198.51.100.8", kT0 + 1);
  EXPECT_FALSE(limited.ok);
  EXPECT_TRUE(limited.text.starts_with("busy")) << limited.text;
  EXPECT_TRUE(service->claim("ann", b.number, "198.51.100.7", kT0 + 1).ok) << "ann is not limited";
  const auto log = service->audit(100);
  // Three failures and the claim refused by the limit, which is logged under the same event.
  EXPECT_EQ(std::ranges::count_if(log, [](const auto& e) { return e.event == "claim-failed"; }), 4);
  EXPECT_EQ(log.back().event, "claim");
  // The engineer's address goes into the detail, while source and version are those of the kit's
  // registration.
  EXPECT_EQ(log.back().detail, "from=198.51.100.7");
  EXPECT_EQ(log.back().source, "192.0.2.1");
  EXPECT_EQ(log.back().version, "0.4.0");
}

// The session ends at kT0 + 10, so with the default grace of 3600 s its key is still found at kT0
// + 3609 and no longer at kT0 + 3610.
TEST_P(RelayService, AnEndedKeyMayStillLogInToHearWhyButNotAfterTheGrace) {
  const auto a = registered(1);
  ASSERT_TRUE(service->claim("ann", a.number, "x", kT0).ok);
  ASSERT_TRUE(service->close("ann", a.number, "done", "x", kT0 + 10).ok);
  EXPECT_EQ(service->sessionsOfKey(keyFor(1), kT0 + 10 + settings.keepAfterEnd - 1).size(), 1u);
  EXPECT_TRUE(service->sessionsOfKey(keyFor(1), kT0 + 10 + settings.keepAfterEnd).empty());
  EXPECT_TRUE(service->sessionsOfKey(keyFor(2), kT0).empty());
}

TEST_P(RelayService, TheStoreItselfRefusesASecondOpenRecordWithTheSameNumberOrKey) {
  const auto a = registered(1);
  auto copy = a;
  // Ports are unique too, so the copy gets another one; otherwise the insert could fail for the
  // port and say nothing about the number.
  copy.port = a.port + 1;
  copy.key = keyFor(2);
  // Writes the record straight through the registry, without the service's checks for free
  // numbers, ports and keys.
  const auto insert = [&](tarvRegistry& r, const tarvSessionRecord& rec) {
    r.transact(true, [&](tarvRegistryTx& tx) { (void)tx.insertSession(rec); });
  };
  // Another host's connection, past the rules: the constraint holds on its own.
  auto other = open("relay2");
  EXPECT_THROW(insert(*other, copy), tarvRegistryError) << "same number";
  copy = a;
  copy.number = "7777";
  copy.port = a.port + 1;
  EXPECT_THROW(insert(*other, copy), tarvRegistryError) << "same key";
  // A failed transaction leaves nothing behind, and the connection goes on.
  EXPECT_EQ(service->liveSessions(kT0).size(), 1u);
  ASSERT_TRUE(service->close("ann", a.number, "done", "x", kT0 + 1).ok);
  copy = a;
  copy.key = keyFor(3);
  // Number and port are those of the closed session, and the store accepts them at once. The
  // uniqueness covers open records only; the cool-down is kept by the service alone.
  EXPECT_NO_THROW(insert(*other, copy)) << "an ended record's number is the rules' to rest";
}

// Picking and inserting must happen as one step across connections. If two services could both see
// 0000 as free, one of them would fail or both would get it.
TEST_P(RelayService, RegistrationsAtOnceOnTwoConnectionsGetDistinctNumbersAndPorts) {
  constexpr int kEach = 15;
  std::vector<std::string> numbers[2];
  std::set<int> ports[2];
  int refused = 0;
  std::vector<std::thread> threads;
  for (int h = 0; h < 2; ++h) {
    threads.emplace_back([&, h] {
      auto reg = open("relay" + std::to_string(h + 1));
      // Both pick the first free number and port, so that a race would collide.
      tarvRelayService svc(
          *reg, settings, [](int) { return true; }, [](std::uint64_t) { return 0; });
      for (int i = 0; i < kEach; ++i) {
        // Thread 0 uses indexes 0..14 and thread 1 uses 15..29. Keys and source addresses are thus
        // all different, and no per-source limit can refuse a registration.
        const int k = h * kEach + i;
        auto r = svc.registerSession(request(k), "192.0.2." + std::to_string(k + 1), kT0);
        if (auto* rec = std::get_if<tarvSessionRecord>(&r)) {
          // Results are kept per thread and merged after the join, so a number given out twice
          // shows up as a merged set smaller than 30.
          numbers[h].push_back(rec->number);
          ports[h].insert(rec->port);
        } else {
          ++refused;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused, 0);
  std::set<std::string> all(numbers[0].begin(), numbers[0].end());
  all.insert(numbers[1].begin(), numbers[1].end());
  EXPECT_EQ(all.size(), 2u * kEach);
  ports[0].insert(ports[1].begin(), ports[1].end());
  EXPECT_EQ(ports[0].size(), 2u * kEach);
  EXPECT_EQ(events().size(), 2u * kEach);
}

// Builds the old file by hand with plain SQLite, since the registry class would create the current
// schema. Opening it with the registry must then upgrade it in place.
TEST(SqliteRegistry, AStoreOfTheFirstSchemaKeepsItsSessionsAndGainsTheTunnelHost) {
  tarv_test::TempFolder folder("tarv-registry-v1-");
  const std::string file = (folder.path() / "registry.sqlite").string();
  {
    // The first schema's sessions table, with one live session in it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // The row's values are positional and must follow the column order above them. Its deadlines
    // lie 600 s and 3600 s after kT0, so the session is still live when it is read at kT0 + 1.
    // user_version tells the registry which schema it finds.
    const std::string sql =
        "CREATE TABLE sessions(id INTEGER PRIMARY KEY, number TEXT NOT NULL, port INTEGER NOT "
        "NULL, key_type TEXT NOT NULL, key TEXT NOT NULL, version TEXT NOT NULL, serials TEXT NOT "
        "NULL, source TEXT NOT NULL, created INTEGER NOT NULL, deadline INTEGER NOT NULL, "
        "claim_deadline INTEGER NOT NULL, state TEXT NOT NULL, engineer TEXT NOT NULL, reason TEXT "
        "NOT NULL, claimed_at INTEGER NOT NULL, held_at INTEGER NOT NULL, ended_at INTEGER NOT "
        "NULL);"
        "CREATE TABLE engineers(name TEXT PRIMARY KEY, key_type TEXT NOT NULL, key TEXT NOT NULL "
        "UNIQUE, added INTEGER NOT NULL);"
        "CREATE TABLE audit(id INTEGER PRIMARY KEY, time INTEGER NOT NULL, event TEXT NOT NULL, "
        "number TEXT NOT NULL, engineer TEXT NOT NULL, source TEXT NOT NULL, version TEXT NOT "
        "NULL, serials TEXT NOT NULL, detail TEXT NOT NULL);"
        "INSERT INTO sessions VALUES(1, '0042', 31000, 'ssh-ed25519', '" +
        keyFor(1) + "', '0.4.0', 'SN1', '192.0.2.1', " + std::to_string(kT0) + ", " +
        std::to_string(kT0 + 3600) + ", " + std::to_string(kT0 + 600) +
        ", 'unclaimed', '', '', 0, 0, 0);"
        "PRAGMA user_version = 1;";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    // The handle is closed before the registry opens the same file, so the upgrade meets no other
    // connection.
    sqlite3_close(db);
  }
  tarvSqliteRegistry reg(file);
  tarvRelayService service(reg, tarvRelaySettings{}, [](int) { return true; });
  const auto live = service.liveSessions(kT0 + 1);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].number, "0042");
  EXPECT_EQ(service.recordTunnel(1, "relay", kT0 + 2)->tunnelHost, "relay");
  EXPECT_EQ(service.session(1)->tunnelHost, "relay");
}

// What only the shared back end has: rows per host, and its schema's migrations.
class PgRegistry : public ::testing::Test {
 protected:
  PgRegistry() {
    conninfo = tarv_test::newPgDatabase();
    // The tests add and remove migration files, so they work on a copy and leave the source folder
    // as it is.
    std::filesystem::copy(TARV_PG_MIGRATIONS, migrations);
  }
  void addMigration(const std::string& name, const std::string& sql) {
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // registry reads the folder.
    std::ofstream(migrations / name) << sql;
  }
  // One value from the database, read past the registry.
  std::string scalar(const std::string& sql) { return tarv_test::pgScalar(conninfo, sql); }

  // Must stay above migrations, whose initializer uses folder.path().
  tarv_test::TempFolder folder{"tarv-pg-migrations-"};
  std::filesystem::path migrations = folder.path() / "pg";
  std::string conninfo;
};

TEST_F(PgRegistry, ForwardPortsAreUniqueOnEveryHost) {
  // A kit's tunnel may come back through any host with the port it was given: a port open on
  // one host is taken on all of them.
  tarvSessionRecord rec;
  rec.number = "0001";
  rec.port = 31000;
  rec.key = keyFor(1);
  rec.state = "unclaimed";
  // Opens a registry under the given host name for one insert. The row's host comes from that
  // registry, as the record itself sets none.
  const auto insert = [&](const std::string& host, const tarvSessionRecord& r) {
    tarvPgRegistry reg(conninfo, host, migrations);
    reg.transact(true, [&](tarvRegistryTx& tx) { (void)tx.insertSession(r); });
  };
  insert("relay1", rec);
  rec.number = "0002";
  rec.key = keyFor(2);
  // Number and key were changed first, so the port is the only value that can collide.
  EXPECT_THROW(insert("relay2", rec), tarvRegistryError) << "the same port on another host";
  EXPECT_THROW(insert("relay1", rec), tarvRegistryError) << "the same port on the same host";
  rec.port = 31001;
  EXPECT_NO_THROW(insert("relay2", rec));
  EXPECT_EQ(scalar("SELECT string_agg(host || ':' || port, ' ' ORDER BY id) FROM sessions"),
            "relay1:31000 relay2:31001");
}

TEST_F(PgRegistry, TheSecondMigrationKeepsTheFirstSchemasSessions) {
  // Without the second file the registry below stops at the first schema, which has no tunnel
  // host.
  std::filesystem::remove(migrations / "002-tunnel-host.sql");
  // A relay of the first schema registered a session (this code reads the newer one only).
  { tarvPgRegistry first(conninfo, "relay1", migrations); }
  ASSERT_EQ(scalar("INSERT INTO sessions(host, number, port, key_type, key, version, serials, "
                   "source, created, deadline, claim_deadline, state, engineer, reason, "
                   "claimed_at, held_at, ended_at) VALUES('relay1', '0042', 31000, 'ssh-ed25519', "
                   "'" +
                   keyFor(1) + "', '0.4.0', 'SN1', '192.0.2.1', " + std::to_string(kT0) + ", " +
                   std::to_string(kT0 + 3600) + ", " + std::to_string(kT0 + 600) +
                   ", 'unclaimed', '', '', 0, 0, 0) RETURNING number"),
            "0042");
  // The path is joined by literal concatenation, so TARV_PG_MIGRATIONS has to be a string literal.
  // The target is a folder, and the file keeps its name in it.
  std::filesystem::copy(TARV_PG_MIGRATIONS "/002-tunnel-host.sql", migrations);
  // A different host does the upgrade: whichever relay connects first with the newer folder brings
  // the shared schema up for the row that relay1 wrote.
  tarvPgRegistry upgraded(conninfo, "relay2", migrations);
  tarvRelayService service(upgraded, tarvRelaySettings{}, [](int) { return true; });
  const auto live = service.liveSessions(kT0 + 1);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].tunnelHost, "");
  EXPECT_EQ(service.recordTunnel(live[0].id, "relay2", kT0 + 2)->tunnelHost, "relay2");
}

// The registry object is kept across the restart, so its open connection is dead by the next call.
// That call must reconnect and succeed by itself, without the caller seeing an error or retrying.
TEST_F(PgRegistry, AConnectionOutlastsARestartOfTheServer) {
  tarvPgRegistry reg(conninfo, "relay1", migrations);
  tarvRelaySettings settings;
  tarvRelayService service(reg, settings, [](int) { return true; });
  ASSERT_TRUE(std::holds_alternative<tarvSessionRecord>(
      service.registerSession(request(1), "192.0.2.1", kT0)));
  ASSERT_TRUE(tarv_test::sharedPgCluster().restart()) << tarv_test::sharedPgCluster().error();
  EXPECT_EQ(service.liveSessions(kT0 + 1).size(), 1u);
  EXPECT_TRUE(service.claim("ann", service.liveSessions(kT0 + 1).at(0).number, "x", kT0 + 2).ok);
}

TEST_F(PgRegistry, MigrationsApplyOnceInOrderAndAFailingOneChangesNothing) {
  { tarvPgRegistry first(conninfo, "relay1", migrations); }
  { tarvPgRegistry again(conninfo, "relay2", migrations); }
  // The second registry found versions 1 and 2 recorded and applied nothing again.
  EXPECT_EQ(scalar("SELECT string_agg(version::text, ' ' ORDER BY version) FROM schema_version"),
            "1 2");
  addMigration("003-note.sql", "ALTER TABLE sessions ADD COLUMN note TEXT NOT NULL DEFAULT '';");
  // A file that is not named like a migration is passed over and adds no version.
  addMigration("README", "not a migration");
  { tarvPgRegistry upgraded(conninfo, "relay1", migrations); }
  EXPECT_EQ(scalar("SELECT string_agg(version::text, ' ' ORDER BY version) FROM schema_version"),
            "1 2 3");
  // The first statement would work; the second fails, and takes the first with it.
  addMigration("004-broken.sql",
               "CREATE TABLE extra(id INTEGER);\nALTER TABLE no_such_table ADD COLUMN x TEXT;");
  EXPECT_THROW(tarvPgRegistry(conninfo, "relay1", migrations), tarvRegistryError);
  EXPECT_EQ(scalar("SELECT max(version) FROM schema_version"), "3");
  // PostgreSQL rolls back CREATE TABLE with its transaction, so the table from the first statement
  // is gone as well.
  EXPECT_EQ(scalar("SELECT count(*) FROM pg_tables WHERE tablename = 'extra'"), "0");
  // A relay older than the database's schema refuses to touch it.
  std::filesystem::remove(migrations / "004-broken.sql");
  // The folder now ends at version 2 while the database is at 3, so the constructor must throw.
  std::filesystem::remove(migrations / "003-note.sql");
  EXPECT_THROW(tarvPgRegistry(conninfo, "relay1", migrations), tarvRegistryError);
}

}  // namespace

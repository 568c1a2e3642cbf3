#include "adb/adb_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Actions = std::vector<tarvAdbAction>;

const std::vector<std::string> kScope = {"emulator-5554"};

std::string le(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
std::string sync(const std::string& id, const std::string& data) {
  return id + le(static_cast<std::uint32_t>(data.size())) + data;
}
std::string request(const std::string& service) {
  char length[16];
  std::snprintf(length, sizeof length, "%04x", static_cast<unsigned>(service.size()));
  return length + service;
}
std::string fail(const std::string& reason) {
  return "FAIL" + request(reason).substr(0, 4) + reason;
}
std::string syncFail(const std::string& reason) {
  return sync("FAIL", reason);
}

const std::string kNetwork =
    "refused by the Tarvel kit: this adb reaches the scope only, not other devices or the network";
const std::string kSerial =
    "refused by the Tarvel kit: this adb serves the scope only; name the scope's serial";
const std::string kTransportId =
    "refused by the Tarvel kit: choose the scope by its serial, not by a transport id";
const std::string kMalformed = "refused by the Tarvel kit: malformed adb request";

// What the bridge does with the guard: keeps what it did not pass and offers it again with
// what comes next.
struct Fed {
  std::string passed;
  std::string answer;
  Actions actions;
  bool through = false;
};
Fed feed(const std::vector<std::string>& chunks, bool ended = false,
         const std::vector<std::string>& allowed = kScope) {
  tarvAdbGuard guard(allowed);
  Fed out;
  std::string pending;
  for (const auto& chunk : chunks) {
    pending += chunk;
    const std::size_t n = guard.fromEngineer(pending);
    EXPECT_LE(n, pending.size());
    out.passed += pending.substr(0, n);
    pending.erase(0, n);
  }
  if (ended) guard.engineerEnded(pending);
  out.answer = guard.answer();
  out.actions = guard.takeActions();
  out.through = guard.engineerPassesThrough();
  return out;
}

// One connection as Debian's adb 29 makes it (recorded through a proxy), or a form it lacks.
struct Case {
  std::string name;
  std::string bytes;   // what the client sends, in order
  std::string passes;  // what reaches the server, whatever the reads
  std::string answer;  // the refusal, if any
  Actions actions;     // what the owner is told
  bool ended = false;  // the client ends its side after the bytes
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

const std::string kShell =
    "000ehost:tport:any0030shell,v2,TERM=xterm,raw:getprop ro.product.model" +
    std::string("\x04\x00\x00\x00\x00", 5);
const std::string kPush = "000ehost:tport:any0005sync:" + sync("STAT", "/sdcard/small.txt") +
                          sync("SEND", "/sdcard/small.txt,33188") + sync("DATA", "hello\n") +
                          "DONE" + le(1700000000) + "QUIT" + le(0);
const std::string kPull = "000ehost:tport:any0005sync:" + sync("STAT", "/sdcard/small.txt") +
                          sync("RECV", "/sdcard/small.txt") + "QUIT" + le(0);
const std::string kSyncStart = "000ehost:tport:any0005sync:";

std::vector<Case> cases() {
  const std::string connect = "001bhost:connect:127.0.0.2:5555";
  return {
      {"Version", "000chost:version", "000chost:version", "", {}},
      {"Devices", "000chost:devices", "000chost:devices", "", {}},
      {"LongDevices", "000ehost:devices-l", "000ehost:devices-l", "", {}},
      {"TrackDevices", "0012host:track-devices", "0012host:track-devices", "", {}},
      {"Features", "000dhost:features", "000dhost:features", "", {}},
      {"FeaturesOfTheScope",
       "0022host-serial:emulator-5554:features",
       "0022host-serial:emulator-5554:features",
       "",
       {}},
      {"GetState", "000ehost:get-state", "000ehost:get-state", "", {}},
      {"Shell", kShell + "bulk", kShell + "bulk", "", {{"shell", "getprop ro.product.model"}}},
      {"InteractiveShell",
       request("host:transport-any") + request("shell:"),
       request("host:transport-any") + request("shell:"),
       "",
       {{"shell", ""}}},
      {"ShellOnTheScopeBySerial",
       request("host:tport:serial:emulator-5554") + request("shell,v2,TERM=xterm,raw:echo hi"),
       request("host:tport:serial:emulator-5554") + request("shell,v2,TERM=xterm,raw:echo hi"),
       "",
       {{"shell", "echo hi"}}},
      {"Install",
       request("host:transport:emulator-5554") + request("exec:cmd package install -S 6"),
       request("host:transport:emulator-5554") + request("exec:cmd package install -S 6"),
       "",
       {{"shell", "cmd package install -S 6"}}},
      {"Push", kPush, kPush, "", {{"stat", "/sdcard/small.txt"}, {"push", "/sdcard/small.txt"}}},
      {"Pull", kPull, kPull, "", {{"stat", "/sdcard/small.txt"}, {"pull", "/sdcard/small.txt"}}},
      {"List",
       kSyncStart + sync("LIST", "/sdcard") + "QUIT" + le(0),
       kSyncStart + sync("LIST", "/sdcard") + "QUIT" + le(0),
       "",
       {{"list", "/sdcard"}}},
      {"PushV2",
       kSyncStart + sync("SND2", "/sdcard/a") + "SND2" + le(0100644) + le(0) + sync("DATA", "x") +
           "DONE" + le(0),
       kSyncStart + sync("SND2", "/sdcard/a") + "SND2" + le(0100644) + le(0) + sync("DATA", "x") +
           "DONE" + le(0),
       "",
       {{"push", "/sdcard/a"}}},
      {"PullV2",
       kSyncStart + sync("RCV2", "/sdcard/a") + "RCV2" + le(0),
       kSyncStart + sync("RCV2", "/sdcard/a") + "RCV2" + le(0),
       "",
       {{"pull", "/sdcard/a"}}},
      {"Forward",
       "000ehost:tport:any001ehost:forward:tcp:7100;tcp:7200",
       "000ehost:tport:any001ehost:forward:tcp:7100;tcp:7200",
       "",
       {{"forward", "tcp:7100 -> tcp:7200"}}},
      {"RemoveForward",
       "000ehost:tport:any0019host:killforward:tcp:7100",
       "000ehost:tport:any0019host:killforward:tcp:7100",
       "",
       {{"unforward", "tcp:7100"}}},
      {"Reverse",
       "000ehost:tport:any0021reverse:forward:tcp:7300;tcp:7400",
       "000ehost:tport:any0021reverse:forward:tcp:7300;tcp:7400",
       "",
       {{"reverse", "tcp:7300 -> tcp:7400"}}},
      {"KillServer", "0009host:kill", "0009host:kill", "", {{"server", "host:kill"}}},
      {"Reboot",
       request("host:transport-usb") + request("reboot:"),
       request("host:transport-usb") + request("reboot:"),
       "",
       {{"device", "reboot:"}}},
      {"Connect",
       connect,
       "",
       fail(kNetwork),
       {{"refused", "host:connect:127.0.0.2:5555: " + kNetwork}}},
      {"ConnectAfterChoosingTheScope",
       "000ehost:tport:any" + connect,
       "000ehost:tport:any",
       fail(kNetwork),
       {{"refused", "host:connect:127.0.0.2:5555: " + kNetwork}}},
      {"ConnectThroughTheScopesSerial",
       request("host-serial:emulator-5554:connect:10.0.0.1"),
       "",
       fail(kNetwork),
       {{"refused", "host-serial:emulator-5554:connect:10.0.0.1: " + kNetwork}}},
      {"Pair",
       request("host:pair:123456:10.0.0.2:37000"),
       "",
       fail(kNetwork),
       {{"refused", "host:pair:123456:10.0.0.2:37000: " + kNetwork}}},
      {"AnEmulatorOnAnotherPort",
       request("host:emulator:5557"),
       "",
       fail(kNetwork),
       {{"refused", "host:emulator:5557: " + kNetwork}}},
      {"MdnsCheck",
       request("host:mdns:check"),
       "",
       fail(kNetwork),
       {{"refused", "host:mdns:check: " + kNetwork}}},
      {"MdnsServices",
       request("host:mdns:services"),
       "",
       fail(kNetwork),
       {{"refused", "host:mdns:services: " + kNetwork}}},
      {"AnotherSerial",
       request("host:tport:serial:emulator-5556"),
       "",
       fail(kSerial),
       {{"refused", "host:tport:serial:emulator-5556: " + kSerial}}},
      {"AnotherSerialByTransport",
       request("host:transport:emulator-5556"),
       "",
       fail(kSerial),
       {{"refused", "host:transport:emulator-5556: " + kSerial}}},
      {"ASerialThatOnlyBeginsLikeTheScope",
       request("host:transport:emulator-55541"),
       "",
       fail(kSerial),
       {{"refused", "host:transport:emulator-55541: " + kSerial}}},
      {"AnotherSerialsFeatures",
       request("host-serial:emulator-5556:features"),
       "",
       fail(kSerial),
       {{"refused", "host-serial:emulator-5556:features: " + kSerial}}},
      {"TransportId",
       "0013host:transport-id:1" + request("shell:id"),
       "",
       fail(kTransportId),
       {{"refused", "host:transport-id:1: " + kTransportId}}},
      {"HostTransportId",
       "001chost-transport-id:1:features",
       "",
       fail(kTransportId),
       {{"refused", "host-transport-id:1:features: " + kTransportId}}},
      {"NotHexadecimal", "00g4host", "", fail(kMalformed), {{"refused", "00g4: " + kMalformed}}},
      {"EmptyRequest", "0000", "", fail(kMalformed), {{"refused", "0000: " + kMalformed}}},
      {"CutShort",
       "000chost:ver",
       "",
       fail(kMalformed),
       {{"refused", "000c: " + kMalformed}},
       true},
      {"CutShortInTheLength", "00", "", fail(kMalformed), {{"refused", "00: " + kMalformed}}, true},
      {"SyncPathOverTheLimit",
       kSyncStart + "STAT" + le(64 * 1024 + 1),
       kSyncStart,
       syncFail(kMalformed),
       {{"refused", "STAT: " + kMalformed}}},
      {"SyncDataOverTheLimit",
       kSyncStart + sync("SEND", "/sdcard/a,33188") + "DATA" + le(64 * 1024 + 1),
       kSyncStart + sync("SEND", "/sdcard/a,33188"),
       syncFail(kMalformed),
       {{"push", "/sdcard/a"}, {"refused", "DATA: " + kMalformed}}},
      {"SyncDataOutsideAPush",
       kSyncStart + sync("DATA", "x"),
       kSyncStart,
       syncFail(kMalformed),
       {{"refused", "DATA: " + kMalformed}}},
      {"SyncUnknownRequest",
       kSyncStart + sync("XXXX", ""),
       kSyncStart,
       syncFail(kMalformed),
       {{"refused", "XXXX: " + kMalformed}}},
      {"SyncCutShortInAPush",
       kSyncStart + sync("SEND", "/sdcard/a,33188") + "DATA" + le(4) + "ab",
       kSyncStart + sync("SEND", "/sdcard/a,33188") + "DATA" + le(4) + "ab",
       syncFail(kMalformed),
       {{"push", "/sdcard/a"}, {"refused", ": " + kMalformed}},
       true},
      {"SyncEndedAfterARequest",
       kPull.substr(0, kPull.size() - 8),
       kPull.substr(0, kPull.size() - 8),
       "",
       {{"stat", "/sdcard/small.txt"}, {"pull", "/sdcard/small.txt"}},
       true},
  };
}

class AdbGuardRequests : public ::testing::TestWithParam<Case> {};

// Whatever the reads are, the server sees the same bytes and the owner hears the same actions.
TEST_P(AdbGuardRequests, AreJudgedTheSameAtEverySplit) {
  const Case& c = GetParam();
  std::vector<std::vector<std::string>> reads = {{c.bytes}};
  for (std::size_t i = 1; i < c.bytes.size(); ++i) {
    reads.push_back({c.bytes.substr(0, i), c.bytes.substr(i)});
  }
  std::vector<std::string> bytewise;
  for (char b : c.bytes) bytewise.emplace_back(1, b);
  reads.push_back(bytewise);
  for (const auto& chunks : reads) {
    SCOPED_TRACE("first read " + std::to_string(chunks.front().size()) + " bytes of " +
                 std::to_string(chunks.size()) + " reads");
    const Fed fed = feed(chunks, c.ended);
    if (c.answer.empty()) {
      EXPECT_EQ(fed.passed, c.passes);
    } else {
      // A refused request never reaches the server; what came before it may have.
      EXPECT_EQ(fed.passed, c.passes.substr(0, fed.passed.size()));
    }
    EXPECT_EQ(fed.answer, c.answer);
    EXPECT_EQ(fed.actions, c.actions);
  }
}

INSTANTIATE_TEST_SUITE_P(Recorded, AdbGuardRequests, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(AdbGuard, OnceADeviceStreamRunsNothingIsReadAnyMore) {
  tarvAdbGuard guard(kScope);
  EXPECT_EQ(guard.fromEngineer(kShell), kShell.size());
  EXPECT_TRUE(guard.engineerPassesThrough());
  EXPECT_FALSE(guard.readsServer());
  // What follows is the shell's own stream, whatever it looks like.
  const std::string stream = "0004host:connect:x" + std::string(100000, 'z');
  EXPECT_EQ(guard.fromEngineer(stream), stream.size());
  EXPECT_FALSE(guard.refused());
  EXPECT_EQ(guard.takeActions(), (Actions{{"shell", "getprop ro.product.model"}}));

  tarvAdbGuard pushing(kScope);
  const std::string payload(64 * 1024, 'p');
  const std::string push = kSyncStart + sync("SEND", "/sdcard/big,33188") + sync("DATA", payload);
  // The payload passes as it comes, without waiting for the whole chunk.
  EXPECT_EQ(pushing.fromEngineer(push.substr(0, push.size() - 1000)), push.size() - 1000);
  EXPECT_FALSE(pushing.engineerPassesThrough());
}

TEST(AdbGuard, AfterARefusalNothingMorePasses) {
  tarvAdbGuard guard(kScope);
  const std::string connect = request("host:connect:127.0.0.2:5555");
  EXPECT_EQ(guard.fromEngineer(connect + "000chost:version"), 0u);
  EXPECT_TRUE(guard.refused());
  EXPECT_EQ(guard.fromEngineer(connect + "000chost:version"), 0u);
}

// The server's replies to device lists, before the engineer sees them.
struct ListCase {
  std::string name;
  std::string service;
  std::string reply;
  std::string seen;
  friend void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }
};

class AdbGuardLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(AdbGuardLists, NameOnlyTheScopeAtEverySplit) {
  const ListCase& c = GetParam();
  for (std::size_t split = 0; split <= c.reply.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    tarvAdbGuard guard({"TSCOPE-1"});
    ASSERT_EQ(guard.fromEngineer(request(c.service)), request(c.service).size());
    std::string seen;
    guard.fromServer(c.reply.substr(0, split), seen);
    guard.fromServer(c.reply.substr(split), seen);
    EXPECT_EQ(seen, c.seen);
  }
}

// A reply frame: four hexadecimal digits of length, then the body.
std::string frame(const std::string& body) {
  return request(body);
}

const std::string kScopeLine = "TSCOPE-1\tdevice\n";
const std::string kOtherLine = "emulator-5554\tdevice\n";

INSTANTIATE_TEST_SUITE_P(
    Replies, AdbGuardLists,
    ::testing::Values(
        ListCase{"Devices", "host:devices", "OKAY" + frame(kOtherLine + "TSCOPE-1\tunauthorized\n"),
                 "OKAY" + frame("TSCOPE-1\tunauthorized\n")},
        ListCase{"LongDevices", "host:devices-l",
                 "OKAY0063emulator-5554          device product:tarvel_scope model:Tarvel_Scope "
                 "device:tscope transport_id:1\n",
                 "OKAY0000"},
        ListCase{"TrackingKeepsFiltering", "host:track-devices",
                 "OKAY" + frame(kScopeLine) + frame("") + frame(kScopeLine + kOtherLine) +
                     frame("emulator-5554\toffline\n"),
                 "OKAY" + frame(kScopeLine) + frame("") + frame(kScopeLine) + frame("")},
        ListCase{"ASerialThatOnlyBeginsLikeTheScope", "host:devices",
                 "OKAY" + frame("TSCOPE-10\tdevice\n"), "OKAY0000"},
        ListCase{"AFailurePassesAsItIs", "host:devices", "FAIL0004busy", "FAIL0004busy"},
        ListCase{"NotAListNothingPasses", "host:devices", "OKAYzzzzTSCOPE-1", "OKAY"},
        ListCase{"OtherRepliesPassAsTheyAre", "host:version", "OKAY00040029", "OKAY00040029"}),
    [](const auto& info) { return info.param.name; });

}  // namespace

/*
 * Feeds recorded and hand-made adb client bytes to tarvAdbGuard and checks three results together:
 * the bytes passed on, the refusal sent back and the actions reported to the owner. Request cases
 * are built from small framing helpers, replayed by feed() in many different read sizes, and must
 * give the same verdict each time. Server replies to device lists go the other way, through
 * fromServer, after the guard has seen the request they answer. The remaining tests cover what a
 * guard keeps between calls, how a serial is split from its command, and how serials compare.
 */
#include "adb/adb_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Actions = std::vector<tarvAdbAction>;

// The one serial allowed in the request cases. Many refusal cases differ from it by little, such
// as emulator-5556 or emulator-55541, so a prefix match would not be enough to get them right. The
// list tests use another scope.
const std::vector<std::string> kScope = {"emulator-5554"};

// Four bytes, lowest first, as the sync protocol writes its numbers. For example 64 * 1024 + 1 is
// 0x00010001 and becomes 01 00 01 00.
std::string le(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
// A sync record: a four-letter id, the data length as a binary number, then the data.
// "/sdcard/small.txt" has 17 bytes, so its length is 11 00 00 00. DONE and QUIT are written out by
// hand elsewhere, because the number after them does not count bytes that follow.
std::string sync(const std::string& id, const std::string& data) {
  return id + le(static_cast<std::uint32_t>(data.size())) + data;
}
// A request as adb frames it outside sync: four hexadecimal digits of length, then the service.
// "host:version" has 12 bytes and gives "000chost:version". The length counts bytes, including
// zero bytes inside the string, and a service must stay under 65536 bytes, since %04x sets a
// minimum width and would print a fifth digit.
std::string request(const std::string& service) {
  char length[16];
  std::snprintf(length, sizeof length, "%04x", static_cast<unsigned>(service.size()));
  return length + service;
}
// A refusal outside sync mode: FAIL, the length as four hexadecimal digits, then the reason.
// kMalformed has 48 bytes, so its answer starts with "FAIL0030".
std::string fail(const std::string& reason) {
  return "FAIL" + request(reason).substr(0, 4) + reason;
}
// Once "sync:" has passed, the client reads sync records, so the refusal must carry a binary
// length. The 48 bytes of kMalformed are announced here as 30 00 00 00 instead of the text "0030".
std::string syncFail(const std::string& reason) {
  return sync("FAIL", reason);
}

// Expected word for word, both in the client's answer and in the owner's "refused" action. It also
// covers host services the guard does not know, such as "host:server-status", so an unknown
// command is refused rather than passed.
const std::string kNetwork =
    "refused by the Tarvel kit: this adb reaches the scope only, not other devices or the network";
// Expected when a request names a serial outside the scope and also when it leaves the choice of
// device to the server, as "host:tport:any" does.
const std::string kSerial =
    "refused by the Tarvel kit: this adb serves the scope only; name the scope's serial";
// A transport id is a number that says nothing about the serial behind it, so these requests are
// refused even if the id would lead to the scope.
const std::string kTransportId =
    "refused by the Tarvel kit: choose the scope by its serial, not by a transport id";
// Expected for bytes that cannot be read as a request, in sync mode too, and for a client that
// ends in the middle of one.
const std::string kMalformed = "refused by the Tarvel kit: malformed adb request";
// The list filter is tested on text lines, so a list in another encoding is refused at the request
// instead of being filtered in the reply.
const std::string kList = "refused by the Tarvel kit: device lists are served as text only";

// What the bridge does with the guard: keeps what it did not pass and offers it again with
// what comes next.
struct Fed {
  // The passed prefixes of all reads joined together, which is what the server would have
  // received.
  std::string passed;
  // Stays empty when nothing was refused.
  std::string answer;
  Actions actions;
  bool through = false;
};
// Plays the chunks through a fresh guard, so no state carries over from one run to the next. With
// `ended` set, the guard is also told that the client has finished and is given the bytes that
// never passed: for "000chost:ver" that is the whole string.
Fed feed(const std::vector<std::string>& chunks, bool ended = false,
         const std::vector<std::string>& allowed = kScope) {
  tarvAdbGuard guard(allowed);
  Fed out;
  std::string pending;
  for (const auto& chunk : chunks) {
    pending += chunk;
    // The guard returns how many leading bytes may go on. Zero means that it needs more bytes or
    // has refused.
    const std::size_t n = guard.fromEngineer(pending);
    EXPECT_LE(n, pending.size());
    out.passed += pending.substr(0, n);
    // Passed bytes must leave the buffer, or the guard would be offered them twice and would read
    // them as a new request.
    pending.erase(0, n);
  }
  // Must come before the answer and the actions are collected, since the end itself can cause a
  // refusal, as in the CutShort cases.
  if (ended) guard.engineerEnded(pending);
  out.answer = guard.answer();
  out.actions = guard.takeActions();
  out.through = guard.engineerPassesThrough();
  return out;
}

// One connection as Debian's adb 29 makes it (recorded through a proxy), or a form it lacks.
struct Case {
  // Becomes part of the test's name, so it must be unique within the table and hold letters and
  // digits without spaces or punctuation.
  std::string name;
  std::string bytes;   // what the client sends, in order
  // For a refused case this is the most that may pass; the test also accepts a shorter beginning
  // of it.
  std::string passes;  // what reaches the server, whatever the reads
  std::string answer;  // the refusal, if any
  // Compared as a sequence, so the order counts: a push is reported as "stat" and then "push".
  Actions actions;     // what the owner is told
  bool ended = false;  // the client ends its side after the bytes
  // GoogleTest finds this by argument lookup and prints the name in failures instead of a dump of
  // the bytes.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// How Debian's adb 29 chooses the device of `adb -s emulator-5554`.
const std::string kChoose = request("host:tport:serial:emulator-5554");
// The last five bytes are already shell traffic behind the request. Their explicit length of 5 is
// needed because a plain literal would end at the first zero byte. The expected action holds the
// command after the colon, without the shell options.
const std::string kShell = kChoose + "0030shell,v2,TERM=xterm,raw:getprop ro.product.model" +
                           std::string("\x04\x00\x00\x00\x00", 5);
// A complete push. SEND carries the path and the file mode joined by a comma, while the expected
// action names the path alone. The number after DONE is 1700000000, not a size, so DONE cannot be
// built with sync(), which would write a length there.
const std::string kPush = kChoose + "0005sync:" + sync("STAT", "/sdcard/small.txt") +
                          sync("SEND", "/sdcard/small.txt,33188") + sync("DATA", "hello\n") +
                          "DONE" + le(1700000000) + "QUIT" + le(0);
// Ends with exactly eight bytes of QUIT, four for the id and four for the number.
// SyncEndedAfterARequest cuts off those eight to get a client that leaves between two records.
const std::string kPull = kChoose + "0005sync:" + sync("STAT", "/sdcard/small.txt") +
                          sync("RECV", "/sdcard/small.txt") + "QUIT" + le(0);
// Chooses the scope and enters sync mode. Sync cases append their records to this, and for a first
// record that is refused it is also all that may pass.
const std::string kSyncStart = kChoose + "0005sync:";

// A request the guard refuses with `rule`, after `before` passed.
Case refused(std::string name, const std::string& service, const std::string& rule,
             const std::string& before = "") {
  // Choosing the scope is not reported to the owner, so the refusal is the one expected action
  // even when kChoose goes before. For "host:kill" its text is "host:kill: " followed by the rule.
  return {std::move(name),
          before + request(service),
          before,
          fail(rule),
          {{"refused", service + ": " + rule}}};
}
// A case whose bytes reach the server unchanged. Without `actions` it also demands that the owner
// is told nothing, as for version or feature queries.
Case passes(std::string name, const std::string& bytes, Actions actions = {}) {
  return {std::move(name), bytes, bytes, "", std::move(actions)};
}

std::vector<Case> cases() {
  // Used whole and, through substr(5), without "host:" so that it can stand behind a serial. In
  // "host-serial:emulator-5554:5555:connect:..." the serial becomes "emulator-5554:5555", which is
  // not in the scope, so kSerial is expected there and not kNetwork.
  const std::string connect = "host:connect:127.0.0.2:5555";
  // Strings with zero bytes are given their full length: "abb_exec:package\0list\0all" has 9 + 7 +
  // 1 + 4 + 1 + 3 = 25 bytes, and its action shows the zeros as spaces. In PushV2 the second SND2
  // record has no length; its first number, octal 0100644, is the same mode as the decimal 33188
  // in the older SEND.
  std::vector<Case> all = {
      passes("Version", "000chost:version"),
      passes("Devices", "000chost:devices"),
      passes("LongDevices", "000ehost:devices-l"),
      passes("TrackDevices", "0012host:track-devices"),
      passes("HostFeatures", request("host:host-features")),
      passes("FeaturesOfTheScope", "0022host-serial:emulator-5554:features"),
      passes("FeaturesOfTheScopeInAnotherCase", request("host-serial:EMULATOR-5554:features")),
      passes("StateOfTheScope", request("host-serial:emulator-5554:get-state")),
      passes("SerialOfTheScope", request("host-serial:emulator-5554:get-serialno")),
      passes("PathOfTheScope", request("host-serial:emulator-5554:get-devpath")),
      passes("WaitForTheScope", request("host-serial:emulator-5554:wait-for-any-device")),
      passes("WaitForTheScopeOverUsb", request("host-serial:emulator-5554:wait-for-usb-recovery")),
      passes("ListForwards", request("host:list-forward")),
      passes("ListForwardsOfTheScope", request("host-serial:emulator-5554:list-forward")),
      passes("RemoveAForward", request("host-serial:emulator-5554:killforward:tcp:7100"),
             {{"unforward", "tcp:7100"}}),
      passes("RemoveAllForwards", request("host:killforward-all"), {{"unforward", ""}}),
      passes("StateOfTheChosenDevice", kChoose + request("host:get-state")),
      passes("Shell", kShell + "bulk", {{"shell", "getprop ro.product.model"}}),
      passes("InteractiveShell", request("host:transport:emulator-5554") + request("shell:"),
             {{"shell", ""}}),
      passes(
          "ShellOnTheScopeInAnotherCase",
          request("host:tport:serial:Emulator-5554") + request("shell,v2,TERM=xterm,raw:echo hi"),
          {{"shell", "echo hi"}}),
      passes("AnyDeviceOfTheNamedScope",
             request("host-serial:emulator-5554:tport:any") + request("shell:id"),
             {{"shell", "id"}}),
      passes("Install",
             request("host:transport:emulator-5554") + request("exec:cmd package install -S 6"),
             {{"shell", "cmd package install -S 6"}}),
      passes("CmdWithArguments", kChoose + request(std::string("abb_exec:package\0list\0all", 25)),
             {{"shell", "cmd package list all"}}),
      passes("Push", kPush, {{"stat", "/sdcard/small.txt"}, {"push", "/sdcard/small.txt"}}),
      passes("Pull", kPull, {{"stat", "/sdcard/small.txt"}, {"pull", "/sdcard/small.txt"}}),
      passes("List", kSyncStart + sync("LIST", "/sdcard") + "QUIT" + le(0), {{"list", "/sdcard"}}),
      passes("PushV2",
             kSyncStart + sync("SND2", "/sdcard/a") + "SND2" + le(0100644) + le(0) +
                 sync("DATA", "x") + "DONE" + le(0),
             {{"push", "/sdcard/a"}}),
      passes("PullV2", kSyncStart + sync("RCV2", "/sdcard/a") + "RCV2" + le(0),
             {{"pull", "/sdcard/a"}}),
      passes("ListReverseForwards", kChoose + request("reverse:list-forward")),
      passes("RemoveAllReverseForwards", kChoose + request("reverse:killforward-all"),
             {{"unreverse", ""}}),
      // adb's server fails it: no device was chosen.
      passes("ADeviceServiceWithoutADevice", request("shell:id"), {{"shell", "id"}}),
      passes("Reboot", request("host:transport:emulator-5554") + request("reboot:"),
             {{"device", "reboot:"}}),

      // The digits-only segment after the serial, even an empty one, belongs to the device's
      // address for adb's server.
      refused("ConnectAfterAPortSegment", "host-serial:emulator-5554:5555:" + connect.substr(5),
              kSerial),
      refused("ConnectAfterAnEmptyPortSegment", "host-serial:emulator-5554::" + connect.substr(5),
              kSerial),
      refused("ForeignShellAfterAPortSegment",
              "host-serial:emulator-5554:5555:transport:emulator-5556", kSerial),
      refused("TrackAfterAPortSegment", "host-serial:emulator-5554:0:track-devices", kSerial),
      refused("Connect", connect, kNetwork),
      refused("ConnectAfterChoosingTheScope", connect, kNetwork, kChoose),
      refused("ConnectThroughTheScopesSerial", "host-serial:emulator-5554:connect:10.0.0.1",
              kNetwork),
      refused("Disconnect", "host:disconnect:", kNetwork),
      refused("Pair", "host:pair:123456:10.0.0.2:37000", kNetwork),
      refused("AnEmulatorOnAnotherPort", "host:emulator:5557", kNetwork),
      refused("MdnsCheck", "host:mdns:check", kNetwork),
      refused("MdnsServices", "host:mdns:services", kNetwork),
      refused("TrackMdnsServices", "host:track-mdns-services", kNetwork),
      refused("TrackMdnsServicesOfTheScope", "host-serial:emulator-5554:track-mdns-services",
              kNetwork),
      refused("KillServer", "host:kill", kNetwork),
      refused("Reconnect", "host:reconnect", kNetwork),
      refused("ReconnectOffline", "host:reconnect-offline", kNetwork),
      refused("AServiceOfANewerAdb", "host:server-status", kNetwork),
      refused("AnUnknownWait", "host-serial:emulator-5554:wait-for-any-other", kNetwork),
      refused("Forward", "host-serial:emulator-5554:forward:tcp:7001;tcp:7002", kNetwork),
      refused("ForwardWithoutRebinding",
              "host-serial:emulator-5554:forward:norebind:tcp:7001;localabstract:x", kNetwork),
      refused("ForwardOfAnyDevice", "host:forward:tcp:7001;tcp:7002", kNetwork),
      refused("ForwardAfterChoosingTheScope", "host:forward:tcp:7001;tcp:7002", kNetwork, kChoose),
      refused("Reverse", "reverse:forward:tcp:7004;tcp:5037", kNetwork, kChoose),
      refused("ReverseWithoutRebinding", "reverse:forward:norebind:tcp:7004;tcp:5037", kNetwork,
              kChoose),
      refused("AnUnknownReverse", "reverse:", kNetwork, kChoose),

      // Without a serial the server answers with whatever device it has.
      refused("AnyDevice", "host:tport:any", kSerial),
      refused("AnyDeviceByTransport", "host:transport-any", kSerial),
      refused("AnyUsbDevice", "host:transport-usb", kSerial),
      refused("AnyLocalDevice", "host:tport:local", kSerial),
      refused("AnyDeviceAfterChoosingTheScope", "host:tport:any", kSerial, kChoose),
      refused("FeaturesOfAnyDevice", "host:features", kSerial),
      refused("FeaturesOfAnyUsbDevice", "host-usb:features", kSerial),
      refused("StateOfAnyDevice", "host:get-state", kSerial),
      refused("SerialOfAnyLocalDevice", "host-local:get-serialno", kSerial),
      refused("PathOfAnyDevice", "host:get-devpath", kSerial),
      refused("WaitForAnyDevice", "host:wait-for-any-device", kSerial),
      refused("RemoveAForwardOfAnyDevice", "host:killforward:tcp:7100", kSerial),
      // adb's server takes any other "transport" command as a choice of any device.
      refused("AnUnknownTransportForm", "host:transportX", kNetwork),
      refused("AnUnknownTransportFormOfTheScope", "host-serial:emulator-5554:tport:xyz", kNetwork),

      refused("AnotherSerial", "host:tport:serial:emulator-5556", kSerial),
      refused("AnotherSerialByTransport", "host:transport:emulator-5556", kSerial),
      refused("AnotherSerialAfterTheScopesSerial",
              "host-serial:emulator-5554:transport:emulator-5556", kSerial),
      refused("ASerialThatOnlyBeginsLikeTheScope", "host:transport:emulator-55541", kSerial),
      refused("AnEmptySerial", "host:transport:", kSerial),
      refused("AnotherSerialsFeatures", "host-serial:emulator-5556:features", kSerial),
      refused("TheScopeOverTcp", "host-serial:tcp:emulator-5554:features", kSerial),
      refused("ADevicePath", "host-serial:usb:1-1:features", kSerial),
      refused("AModel", "host-serial:model:Tarvel_Scope:features", kSerial),
      refused("AnIpv6Address", "host-serial:[::1]:5555:features", kSerial),
      refused("TransportId", "host:transport-id:1", kTransportId),
      refused("TportId", "host:tport:id:1", kTransportId),
      refused("HostTransportId", "host-transport-id:1:features", kTransportId),
      refused("ASerialWithoutCommand", "host-serial:emulator-5554", kMalformed),
      refused("ASerialWithAnEmptyCommand", "host-serial:emulator-5554:", kMalformed),
      refused("AVsockAddressCutShort", "host-serial:vsock:", kMalformed),
      refused("AnIpv6AddressWithGarbage", "host-serial:[::1]x:features", kMalformed),
      refused("ANulInAHostRequest", std::string("host:transport:emulator-5554\0x", 30), kMalformed),
      refused("DeviceListsAsProtocolBuffers", "host:track-devices-proto-binary", kList),
  };
  // Forms that never reach a request.
  const std::vector<Case> framing = {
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
  // These cases spell out their own expectations because the refusal text names just what could be
  // read, such as "000c" or a sync id. The oversized ones announce 65537 bytes and send none, so
  // the header alone must bring the refusal. SyncCutShortInAPush delivers two of four announced
  // bytes; they pass as they come, and the later end is refused with no id before the colon.
  all.insert(all.end(), framing.begin(), framing.end());
  return all;
}

// Holds no state of its own, since feed() makes a new guard for each run.
class AdbGuardRequests : public ::testing::TestWithParam<Case> {};

// Whatever the reads are, the server sees the same bytes and the owner hears the same actions.
TEST_P(AdbGuardRequests, AreJudgedTheSameAtEverySplit) {
  const Case& c = GetParam();
  // The reads to try are the whole input, each cut into two parts, and single bytes.
  // "000chost:version" has 16 bytes, so it is played 1 + 15 + 1 = 17 times.
  std::vector<std::vector<std::string>> reads = {{c.bytes}};
  for (std::size_t i = 1; i < c.bytes.size(); ++i) {
    reads.push_back({c.bytes.substr(0, i), c.bytes.substr(i)});
  }
  std::vector<std::string> bytewise;
  // Builds a string of length one from the byte, which also keeps a zero byte as real content.
  for (char b : c.bytes) bytewise.emplace_back(1, b);
  reads.push_back(bytewise);
  for (const auto& chunks : reads) {
    // Names the split in a failure message, because the same case runs many times within one test.
    SCOPED_TRACE("first read " + std::to_string(chunks.front().size()) + " bytes of " +
                 std::to_string(chunks.size()) + " reads");
    const Fed fed = feed(chunks, c.ended);
    // An accepted case must pass completely. For a refused one, what passed is compared with an
    // equally long beginning of c.passes. substr stops at the end of c.passes, so if even one byte
    // of the refused request got through, the two strings would differ in length and the check
    // would fail.
    if (c.answer.empty()) {
      EXPECT_EQ(fed.passed, c.passes);
    } else {
      // A refused request never reaches the server; what came before it may have.
      EXPECT_EQ(fed.passed, c.passes.substr(0, fed.passed.size()));
    }
    // Unlike the passed bytes, the answer and the actions of a refused case may not vary with the
    // reads.
    EXPECT_EQ(fed.answer, c.answer);
    EXPECT_EQ(fed.actions, c.actions);
  }
}

INSTANTIATE_TEST_SUITE_P(Recorded, AdbGuardRequests, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// Checks when the guard stops looking at the bytes: after a shell request it does, but within a
// push it goes on, because more sync records can follow the payload.
TEST(AdbGuard, OnceADeviceStreamRunsNothingIsReadAnyMore) {
  tarvAdbGuard guard(kScope);
  // The count includes the five bytes behind the request, so shell data arriving in the same read
  // is not held back.
  EXPECT_EQ(guard.fromEngineer(kShell), kShell.size());
  EXPECT_TRUE(guard.engineerPassesThrough());
  EXPECT_FALSE(guard.readsServer());
  // What follows is the shell's own stream, whatever it looks like.
  const std::string stream = "0004host:connect:x" + std::string(100000, 'z');
  // All 18 + 100000 bytes pass at once, although the first ones look like a request that would be
  // refused.
  EXPECT_EQ(guard.fromEngineer(stream), stream.size());
  EXPECT_FALSE(guard.refused());
  // The shell request is still the single action, so nothing in the stream was taken for a second
  // one.
  EXPECT_EQ(guard.takeActions(), (Actions{{"shell", "getprop ro.product.model"}}));

  // The payload is exactly 64 KiB, the largest chunk accepted; one byte more is refused in
  // SyncDataOverTheLimit. The last 1000 bytes are held back, so 64536 payload bytes must pass
  // while the chunk is incomplete.
  tarvAdbGuard pushing(kScope);
  const std::string payload(64 * 1024, 'p');
  const std::string push = kSyncStart + sync("SEND", "/sdcard/big,33188") + sync("DATA", payload);
  // The payload passes as it comes, without waiting for the whole chunk.
  EXPECT_EQ(pushing.fromEngineer(push.substr(0, push.size() - 1000)), push.size() - 1000);
  EXPECT_FALSE(pushing.engineerPassesThrough());
}

// A refusal is final for the connection. The harmless version request behind the refused one must
// not pass, neither in the same read nor when the bytes are offered again.
TEST(AdbGuard, AfterARefusalNothingMorePasses) {
  tarvAdbGuard guard(kScope);
  const std::string connect = request("host:connect:127.0.0.2:5555");
  EXPECT_EQ(guard.fromEngineer(connect + "000chost:version"), 0u);
  EXPECT_TRUE(guard.refused());
  EXPECT_EQ(guard.fromEngineer(connect + "000chost:version"), 0u);
}

// How adb's server splits "host-serial:" requests (sockets.cpp, parse_host_service).
TEST(AdbGuard, SplitsHostSerialsAsAdbsServer) {
  struct Split {
    // The part of the request behind "host-serial:".
    std::string rest;
    std::string serial;  // empty: adb fails the request
    std::string command;
  };
  // A segment made of digits, or an empty one, joins the serial as its port, while "55a" already
  // belongs to the command. After "usb:" or another qualifier even 5555 starts the command. A
  // split fails when the serial or the command would be empty, so "emulator-5554:5555:" fails: the
  // port is taken and nothing is left to run.
  const std::vector<Split> splits = {
      {"emulator-5554:features", "emulator-5554", "features"},
      {"emulator-5554:5555:connect:127.0.0.2:5555", "emulator-5554:5555", "connect:127.0.0.2:5555"},
      {"emulator-5554::connect:x", "emulator-5554:", "connect:x"},
      {"emulator-5554:55a:features", "emulator-5554", "55a:features"},
      {"192.168.1.5:5555:features", "192.168.1.5:5555", "features"},
      {"tcp:192.168.1.5:5555:features", "tcp:192.168.1.5:5555", "features"},
      {"udp:host:features", "udp:host", "features"},
      {"vsock:3:5555:features", "vsock:3:5555", "features"},
      {"[::1]:5555:features", "[::1]:5555", "features"},
      {"tcp:[fe80::1]:5555:get-state", "tcp:[fe80::1]:5555", "get-state"},
      {"[::1:features", "[:", "1:features"},  // no closing bracket: the empty port segment
      {"usb:1-1:features", "usb:1-1", "features"},
      {"usb:1-1:5555:features", "usb:1-1", "5555:features"},  // qualifiers take no port
      {"product:scope:get-state", "product:scope", "get-state"},
      {"model:Tarvel_Scope:get-state", "model:Tarvel_Scope", "get-state"},
      {"device:tscope:get-state", "device:tscope", "get-state"},
      {"localfilesystem:/tmp/s:features", "localfilesystem:/tmp/s", "features"},
      {"", "", ""},
      {"emulator-5554", "", ""},
      {"emulator-5554:", "", ""},
      {":features", "", ""},
      {"tcp:", "", ""},
      {"vsock:", "", ""},
      {"usb:1-1", "", ""},
      {"[::1]", "", ""},
      {"[::1]x:features", "", ""},
      {"emulator-5554:5555:", "", ""},
  };
  for (const auto& c : splits) {
    SCOPED_TRACE(c.rest);
    std::string_view serial, command;
    const bool split = tarvSplitHostSerial(c.rest, serial, command);
    EXPECT_EQ(split, !c.serial.empty());
    // After a failed split the two outputs are not examined, so the test sets no rule for what
    // they hold.
    if (!split) continue;
    EXPECT_EQ(serial, c.serial);
    EXPECT_EQ(command, c.command);
  }
}

// A scope configured in another letter case than adb prints it.
TEST(AdbGuard, ComparesSerialsUnderCaseFolding) {
  tarvAdbGuard guard({"tscope-\u0130x"});  // İ folds to itself: only exact İ matches it
  const std::string list = request("host:devices");
  // The guard must see the list request first, because it is the request that decides how the
  // reply is treated.
  ASSERT_EQ(guard.fromEngineer(list), list.size());
  std::string seen;
  guard.fromServer("OKAY" + request("TSCOPE-\u0130X\tdevice\nTSCOPE-IX\tdevice\n"), seen);
  // The kept line retains the server's spelling and the frame gets a new length. With İ as two
  // bytes in UTF-8 the lines have 18 and 17 bytes, so 0023 becomes 0012.
  EXPECT_EQ(seen, "OKAY" + request("TSCOPE-\u0130X\tdevice\n"));

  const Fed chosen = feed({request("host:tport:serial:TSCOPE-\u0130X")}, false, {"tscope-\u0130x"});
  EXPECT_TRUE(chosen.answer.empty());
  const Fed other = feed({request("host:tport:serial:TSCOPE-IX")}, false, {"tscope-\u0130x"});
  EXPECT_EQ(other.answer, fail(kSerial));
}

// The server's replies to device lists, before the engineer sees them.
struct ListCase {
  std::string name;
  // The request without its length digits; the test frames it.
  std::string service;
  // What the server sends, from its OKAY or FAIL on.
  std::string reply;
  // What the engineer receives in total, however the reply was cut.
  std::string seen;
  friend void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }
};

class AdbGuardLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(AdbGuardLists, NameOnlyTheScopeAtEverySplit) {
  const ListCase& c = GetParam();
  // Runs from 0 up to and including the full size, so an empty first read and an empty second read
  // are tried as well.
  for (std::size_t split = 0; split <= c.reply.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    tarvAdbGuard guard({"TSCOPE-1"});
    ASSERT_EQ(guard.fromEngineer(request(c.service)), request(c.service).size());
    // Both calls add to the same string, so the comparison covers the joined output of the two
    // reads.
    std::string seen;
    guard.fromServer(c.reply.substr(0, split), seen);
    guard.fromServer(c.reply.substr(split), seen);
    EXPECT_EQ(seen, c.seen);
  }
}

// A reply frame: four hexadecimal digits of length, then the body.
std::string frame(const std::string& body) {
  // Replies and requests share the same framing. An empty list is therefore "0000", which differs
  // from sending no frame.
  return request(body);
}

const std::string kScopeLine = "TSCOPE-1\tdevice\n";
// Here the scope is TSCOPE-1, so emulator-5554, the allowed serial of the request cases, is the
// foreign device.
const std::string kOtherLine = "emulator-5554\tdevice\n";

// A filtered frame needs a new length: the scope's line has 16 bytes and the other 21, so a frame
// of both goes in as 0025 and comes out as 0010. When the scope's device disappears from a tracked
// list, an empty frame must still go out to report it. In NotAListNothingPasses the OKAY has gone
// before "zzzz" proves not to be a length, and from there on nothing passes.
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
        // The server sends a frame at each change of any device: a change among the others
        // must not show as a repeat of the scope's frame.
        ListCase{"ChangesAmongOtherDevicesSendNothing", "host:track-devices",
                 "OKAY" + frame(kScopeLine) + frame(kScopeLine + "emulator-5554\toffline\n") +
                     frame(kScopeLine + kOtherLine) + frame(kScopeLine) +
                     frame("TSCOPE-1\toffline\n" + kOtherLine) + frame("TSCOPE-1\toffline\n") +
                     frame(""),
                 "OKAY" + frame(kScopeLine) + frame("TSCOPE-1\toffline\n") + frame("")},
        // The first frame goes even when it lists nothing the engineer may see.
        ListCase{"TheFirstFrameAlwaysGoes", "host:track-devices-l",
                 "OKAY" + frame(kOtherLine) + frame("") + frame(kOtherLine), "OKAY" + frame("")},
        ListCase{"ASerialThatOnlyBeginsLikeTheScope", "host:devices",
                 "OKAY" + frame("TSCOPE-10\tdevice\n"), "OKAY0000"},
        ListCase{"AFailurePassesAsItIs", "host:devices", "FAIL0004busy", "FAIL0004busy"},
        ListCase{"NotAListNothingPasses", "host:devices", "OKAYzzzzTSCOPE-1", "OKAY"},
        ListCase{"OtherRepliesPassAsTheyAre", "host:version", "OKAY00040029", "OKAY00040029"}),
    [](const auto& info) { return info.param.name; });

}  // namespace

// The guard's judgement against Debian's adb server itself: a server with two emulated devices,
// the scope and another phone, must do with every request the guard passes what the guard took
// it to mean. Linux only; serialised with every other test that starts adb servers or devices.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "adb/adb_guard.h"
#include "adb/device_list.h"
#include "adb/start_adb.h"
#include "adb/testing/debian_adb_fixture.h"
#include "base/testing/wait.h"

namespace {

using namespace std::chrono_literals;

std::string framed(const std::string& service) {
  char length[16];
  std::snprintf(length, sizeof length, "%04x", static_cast<unsigned>(service.size()));
  return length + service;
}

// One loopback connection, closed with the value.
class Client {
 public:
  explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  [[nodiscard]] bool ok() const { return fd_ >= 0; }

  void send(const std::string& bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
  // Reads until `want` bytes have come in all, the server ends its side, or the bound passes.
  // True when the server ended.
  bool read(std::string& into, std::size_t want, std::chrono::milliseconds bound) const {
    const auto until = std::chrono::steady_clock::now() + bound;
    char buf[4096];
    while (into.size() < want) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      into.append(buf, static_cast<std::size_t>(n));
    }
    return false;
  }

 private:
  int fd_;
};

// Sends the services one by one as adb's client does, each after the server's answer to the one
// before; with `guard`, each must pass it first, and what comes back passes its filter. What
// the engineer would read; `refused` tells whether the guard stopped the row.
struct Outcome {
  bool refused = false;
  std::string seen;
};
Outcome play(int port, const std::vector<std::string>& services, tarvAdbGuard* guard) {
  Outcome out;
  Client c(port);
  EXPECT_TRUE(c.ok());
  std::string raw;
  for (std::size_t i = 0; i < services.size(); ++i) {
    const std::string request = framed(services[i]);
    if (guard) {
      const std::size_t passed = guard->fromEngineer(request);
      if (guard->refused()) {
        out.refused = true;
        out.seen += guard->answer();
        return out;
      }
      EXPECT_EQ(passed, request.size()) << services[i];
    }
    c.send(request);
    const std::size_t before = raw.size();
    const bool last = i + 1 == services.size();
    // A device stream or a tracker may run on: what comes within the bound is its answer.
    bool ended = c.read(raw, before + 4, 5s);
    if (!ended && !last && raw.compare(before, 4, "OKAY") == 0 &&
        services[i].find("tport:") != std::string::npos) {
      ended = c.read(raw, before + 12, 5s);  // the transport id
    }
    if (last || ended || raw.compare(before, 4, "OKAY") != 0) {
      if (!ended) (void)c.read(raw, raw.size() + 4096, 1500ms);
      break;
    }
  }
  if (guard) {
    guard->fromServer(raw, out.seen);
  } else {
    out.seen = raw;
  }
  return out;
}

// One held "track-devices" connection, and the frames of it that the engineer would read
// (through `guard`) or the server wrote (without one). One thread.
class Tracker {
 public:
  Tracker(int port, tarvAdbGuard* guard) : client_(port), guard_(guard) {
    EXPECT_TRUE(client_.ok());
    const std::string request = framed("host:track-devices");
    if (guard_) {
      EXPECT_EQ(guard_->fromEngineer(request), request.size());
    }
    client_.send(request);
  }
  // Reads what has come; the bodies of the whole frames so far, after the "OKAY".
  std::vector<std::string> frames() {
    std::string raw;
    (void)client_.read(raw, std::numeric_limits<std::size_t>::max(), 5ms);
    if (guard_) {
      guard_->fromServer(raw, seen_);
    } else {
      seen_ += raw;
    }
    std::vector<std::string> out;
    if (seen_.compare(0, 4, "OKAY") != 0) return out;
    for (std::size_t at = 4; at + 4 <= seen_.size();) {
      const std::size_t length = std::stoul(seen_.substr(at, 4), nullptr, 16);
      if (at + 4 + length > seen_.size()) break;
      out.push_back(seen_.substr(at + 4, length));
      at += 4 + length;
    }
    return out;
  }
  // Whether the last frame so far holds `text`.
  bool lastHolds(const std::string& text) {
    const auto all = frames();
    return !all.empty() && all.back().find(text) != std::string::npos;
  }

 private:
  Client client_;
  tarvAdbGuard* guard_;
  std::string seen_;
};

struct Row {
  Row(std::string n, std::vector<std::string> s, bool p = false, std::string i = "",
      std::string b = "")
      : name(std::move(n)),
        services(std::move(s)),
        passes(p),
        identity(std::move(i)),
        bypass(std::move(b)) {}
  std::string name;
  std::vector<std::string> services;
  bool passes = false;
  std::string identity;  // what only the scope's answer holds, when the row names it
  std::string bypass;    // for a refused row: what adb's server, unguarded, shows of the other
  friend void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }
};

const std::string kScope = "emulator-5554";
const std::string kOther = "emulator-5556";
const std::string kModel = "shell:getprop ro.product.model";

std::vector<Row> rows(int sentinel) {
  const std::string elsewhere = "127.0.0.1:" + std::to_string(sentinel);
  return {
      // Every form the guard passes.
      {"Version", {"host:version"}, true},
      {"HostFeatures", {"host:host-features"}, true},
      {"Devices", {"host:devices"}, true, kScope},
      {"LongDevices", {"host:devices-l"}, true, "model:Tarvel_Scope"},
      {"TrackDevices", {"host:track-devices"}, true, kScope},
      {"LongTrackDevices", {"host:track-devices-l"}, true, kScope},
      {"ListForwards", {"host:list-forward"}, true},
      {"ListForwardsOfTheScope", {"host-serial:" + kScope + ":list-forward"}, true},
      {"RemoveAllForwards", {"host:killforward-all"}, true},
      {"RemoveAForward", {"host-serial:" + kScope + ":killforward:tcp:7100"}, true},
      {"Features", {"host-serial:" + kScope + ":features"}, true, "shell_v2"},
      {"State", {"host-serial:" + kScope + ":get-state"}, true, "device"},
      {"Serial", {"host-serial:" + kScope + ":get-serialno"}, true, kScope},
      {"Path", {"host-serial:" + kScope + ":get-devpath"}, true},
      {"SerialInAnotherCase", {"host-serial:EMULATOR-5554:get-serialno"}, true},
      {"Wait", {"host-serial:" + kScope + ":wait-for-any-device"}, true, "OKAY"},
      {"WaitLocal", {"host-serial:" + kScope + ":wait-for-local-device"}, true, "OKAY"},
      {"ChooseBySerial", {"host:tport:serial:" + kScope, kModel}, true, "Tarvel_Scope"},
      {"ChooseByTransport", {"host:transport:" + kScope, kModel}, true, "Tarvel_Scope"},
      {"ChooseInAnotherCase", {"host:transport:Emulator-5554", kModel}, true},
      {"AnyOfTheNamedScope",
       {"host-serial:" + kScope + ":tport:any", kModel},
       true,
       "Tarvel_Scope"},
      {"LocalOfTheNamedScope",
       {"host-serial:" + kScope + ":transport-local", kModel},
       true,
       "Tarvel_Scope"},
      {"StateOfTheChosen", {"host:transport:" + kScope, "host:get-serialno"}, true, kScope},
      {"FeaturesOfTheChosen", {"host:tport:serial:" + kScope, "host:features"}, true, "shell_v2"},
      {"ReverseListOfTheChosen", {"host:transport:" + kScope, "reverse:list-forward"}, true},

      // The forms that walked past, and their variants.
      {"ForeignAfterAPortSegment",
       {"host-serial:" + kScope + ":5555:transport:" + kOther, kModel},
       false,
       "",
       "Other_Phone"},
      {"ForeignAfterAnEmptyPortSegment",
       {"host-serial:" + kScope + "::transport:" + kOther, kModel},
       false,
       "",
       "Other_Phone"},
      {"TrackAfterAPortSegment",
       {"host-serial:" + kScope + ":5555:track-devices"},
       false,
       "",
       kOther},
      {"ConnectAfterAPortSegment", {"host-serial:" + kScope + ":5555:connect:" + elsewhere}},
      {"Connect", {"host:connect:" + elsewhere}},
      {"ForeignSerial", {"host:tport:serial:" + kOther, kModel}, false, "", "Other_Phone"},
      {"ForeignAfterTheScope", {"host:transport:" + kScope, "host:transport:" + kOther, kModel}},
      {"AnyDevice", {"host:tport:any", kModel}},
      {"AnyLocalDevice", {"host:transport-local", kModel}},
      {"AnySerial", {"host:get-serialno"}},
      {"TportById", {"host:tport:id:2", kModel}},
      {"UnknownTransportForm", {"host:transportX", kModel}},
      {"ForeignByQualifier", {"host-serial:model:Other_Phone:get-serialno"}, false, "", kOther},
      {"Forward", {"host-serial:" + kScope + ":forward:tcp:0;tcp:7100"}},
      {"ForwardOfAnyDevice", {"host:forward:tcp:0;tcp:7100"}},
      {"Reverse", {"host:transport:" + kScope, "reverse:forward:tcp:7004;tcp:5037"}},
      {"TrackMdns", {"host:track-mdns-services"}},
      {"Emulator", {"host:emulator:" + std::to_string(sentinel)}},
  };
}

class AdbGuardReal : public tarv_test::DebianAdbTest {};

TEST_F(AdbGuardReal, TheServerDoesWhatTheGuardJudged) {
  // Something on the owner's side that no request may reach. The system picks its port, which
  // another test running beside this one cannot take between a look and the bind.
  const int sentinel = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(sentinel, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sentinel, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(sentinel, 4), 0);
  socklen_t addrLen = sizeof addr;
  ASSERT_EQ(::getsockname(sentinel, reinterpret_cast<sockaddr*>(&addr), &addrLen), 0);
  const int sentinelPort = ntohs(addr.sin_port);

  auto scope = device(5555);
  auto other = device(5557, "Other_Phone");
  ASSERT_TRUE(scope && other);
  auto server = tarvStartAdb(resources_.ctx(), resources_, adb_, port_, work_.path());
  ASSERT_TRUE(server.has_value()) << server.error().message();
  const std::vector<tarvDevice> both{{kScope, "device"}, {kOther, "device"}};
  ASSERT_TRUE(tarv_test::waitUntil([&] {
    auto devices = tarvListDevices(resources_.ctx(), adb_, port_);
    return devices && *devices == both;
  }));

  for (const Row& row : rows(sentinelPort)) {
    SCOPED_TRACE(row.name);
    // The configuration spells the scope in another case than adb prints it.
    tarvAdbGuard guard({"EMULATOR-5554"});
    const Outcome guarded = play(port_, row.services, &guard);
    EXPECT_EQ(!guarded.refused, row.passes) << guarded.seen;
    EXPECT_EQ(guarded.seen.find(kOther), std::string::npos) << guarded.seen;
    EXPECT_EQ(guarded.seen.find("Other_Phone"), std::string::npos) << guarded.seen;
    if (!row.identity.empty()) {
      EXPECT_NE(guarded.seen.find(row.identity), std::string::npos) << guarded.seen;
    }
    if (!row.bypass.empty()) {
      // Unguarded, adb's server reads the row as the guard did: it reaches the other phone.
      const Outcome open = play(port_, row.services, nullptr);
      EXPECT_NE(open.seen.find(row.bypass), std::string::npos) << open.seen;
    }
  }

  // Nothing was reached, made or attached on the owner's side.
  EXPECT_LT(::accept(sentinel, nullptr, nullptr), 0);
  ::close(sentinel);
  auto devices = tarvListDevices(resources_.ctx(), adb_, port_);
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(*devices, both);
  const Outcome forwards = play(port_, {"host:list-forward"}, nullptr);
  EXPECT_EQ(forwards.seen, "OKAY0000");
  const Outcome reverses =
      play(port_, {"host:transport:" + kScope, "reverse:list-forward"}, nullptr);
  EXPECT_EQ(reverses.seen.find("tcp:7004"), std::string::npos) << reverses.seen;
}

TEST_F(AdbGuardReal, AForeignDeviceComingAndGoingSendsATrackingEngineerNothing) {
  auto scope = device(5555);
  ASSERT_TRUE(scope);
  auto server = tarvStartAdb(resources_.ctx(), resources_, adb_, port_, work_.path());
  ASSERT_TRUE(server.has_value()) << server.error().message();
  const std::vector<tarvDevice> alone{{kScope, "device"}};
  ASSERT_TRUE(tarv_test::waitUntil([&] {
    auto devices = tarvListDevices(resources_.ctx(), adb_, port_);
    return devices && *devices == alone;
  }));

  tarvAdbGuard guard({kScope});
  Tracker engineer(port_, &guard);
  Tracker open(port_, nullptr);  // the server's own view
  const std::string scopeLine = kScope + "\tdevice\n";
  ASSERT_TRUE(tarv_test::waitUntil([&] { return engineer.lastHolds(scopeLine); }));
  ASSERT_TRUE(tarv_test::waitUntil([&] { return open.lastHolds(scopeLine); }));

  auto other = device(5557, "Other_Phone");
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->announce(port_).has_value());
  ASSERT_TRUE(tarv_test::waitUntil([&] { return open.lastHolds(kOther + "\tdevice"); }));
  other->stop();
  ASSERT_TRUE(tarv_test::waitUntil([&] { return !open.lastHolds(kOther); }));
  // The server told of each change; the engineer may hear only of the scope's own.
  std::size_t told = 0;
  for (const auto& f : open.frames()) told += f.find(scopeLine) != std::string::npos;
  EXPECT_GE(told, 3U);

  // The scope leaving is the next thing the engineer hears.
  scope->stop();
  ASSERT_TRUE(tarv_test::waitUntil([&] { return !engineer.lastHolds(scopeLine); }));
  const auto seen = engineer.frames();
  ASSERT_GE(seen.size(), 2U);
  EXPECT_EQ(seen[0], scopeLine);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].find(scopeLine), std::string::npos) << i << ": " << seen[i];
    EXPECT_EQ(seen[i].find(kOther), std::string::npos) << i << ": " << seen[i];
  }
}

}  // namespace

// What the kit's SSH connection costs in system calls on a bulk transfer through the relay
// stand-in: the socket is read in large pieces after one poll of the loop's own, the loop never
// polls only to find out that nothing is ready, the relay gets room back early in the channel's
// window, packets are padded without polling for entropy, the adb connection is not read again
// once a read found it empty, and the engineer's data is not copied out of its packet into a
// buffer of its own. The binary takes over recv(), send(), poll(), getrusage() and calloc() to
// watch them (all pass through to the kernel or glibc), so it holds nothing else. Linux only.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "adb/testing/fake_server.h"
#include "base/context.h"
#include "base/testing/recording_reporter.h"
#include "base/testing/wait.h"
#include "platform/env.h"
#include "platform/port_owners.h"
#include "platform/temp_file.h"
#include "relay/testing/answer_after_eof.h"
#include "relay/testing/relay_stand_in.h"
#include "relay/testing/tunnel_hooks.h"
#include "relay/testing/tunnel_peers.h"
#include "relay/tunnel.h"

using namespace std::chrono_literals;
using namespace tarv_test;

namespace {

std::atomic<int> relayPort{0};  // recv() on a connection to this loopback port is watched
std::atomic<long> relayReads{0};
std::atomic<long> smallestRelayRead{-1};
std::atomic<long> rusagePolls{0};
std::atomic<int> adbPort{0};  // recv() that finds nothing on a connection to this port is counted
std::atomic<long> emptyAdbReads{0};
std::atomic<long> relayAlonePolls{0};  // polls of the relay socket by itself: libssh's own
std::atomic<long> loopPeekPolls{0};    // polls of several sockets that do not wait: the loop's
std::atomic<long> smallRelaySends{0};  // sends to the relay of a packet too small for data
// A data packet copied into a string of its own allocates about its size (32 KiB from sshd).
constexpr std::size_t kPacketSized = 16 * 1024;
std::atomic<bool> countAllocations{false};
std::atomic<long> packetSizedAllocations{0};

bool toPort(int fd, int port) {
  if (port == 0) return false;
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
         peer.sin_family == AF_INET && ntohs(peer.sin_port) == port;
}

bool toRelay(int fd) {
  return toPort(fd, relayPort.load());
}

}  // namespace

extern "C" ssize_t recv(int fd, void* buf, size_t len, int flags) {
  if (toRelay(fd)) {
    ++relayReads;
    long seen = smallestRelayRead.load();
    while ((seen < 0 || static_cast<long>(len) < seen) &&
           !smallestRelayRead.compare_exchange_weak(seen, static_cast<long>(len))) {
    }
  }
  const auto n =
      static_cast<ssize_t>(::syscall(SYS_recvfrom, fd, buf, len, flags, nullptr, nullptr));
  if (n < 0 && errno == EAGAIN && toPort(fd, adbPort.load())) ++emptyAdbReads;
  return n;
}

// A window adjust is a few dozen bytes once encrypted; data packets are far larger.
extern "C" ssize_t send(int fd, const void* buf, size_t len, int flags) {
  if (len < 128 && toRelay(fd)) ++smallRelaySends;
  return static_cast<ssize_t>(::syscall(SYS_sendto, fd, buf, len, flags, nullptr, 0));
}

// The kit's I/O loop polls the relay socket with its other sockets and its waker; libssh polls
// it alone. glibc marks poll's array as written only, which holds for poll itself but not for
// a stand-in that looks at it first.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
extern "C" int poll(struct pollfd* fds, nfds_t nfds, int timeout) {
  if (nfds == 1 && toRelay(fds[0].fd)) ++relayAlonePolls;
  if (nfds > 1 && timeout == 0) ++loopPeekPolls;
  timespec ts{timeout / 1000, (timeout % 1000) * 1000000L};
  return static_cast<int>(
      ::syscall(SYS_ppoll, fds, nfds, timeout < 0 ? nullptr : &ts, nullptr, std::size_t{8}));
}
#pragma GCC diagnostic pop

// libgcrypt's strong generator polls getrusage() on every call.
extern "C" int getrusage(int who, struct rusage* usage) {
  ++rusagePolls;
  return static_cast<int>(::syscall(SYS_getrusage, who, usage));
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator frees what it allocates: glibc's calloc() beneath it would not do.
constexpr bool kCountsAllocations = false;
#else
constexpr bool kCountsAllocations = true;
// glibc's own allocator underneath, so free() and realloc() need no stand-in. libssh makes its
// strings with calloc().
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* calloc(size_t count, size_t size) {
  if (count * size >= kPacketSized && countAllocations.load(std::memory_order_relaxed))
    ++packetSizedAllocations;
  return __libc_calloc(count, size);
}
#endif

namespace {

TEST(TransferSyscalls, ABulkTransferReadsLargePiecesAndPadsWithoutPollingForEntropy) {
  auto home = tarvCreateTempDir(std::filesystem::temp_directory_path(), "tarv-syscalls-home-");
  ASSERT_TRUE(home.has_value());
  ASSERT_TRUE(tarvSetEnv("HOME", home->path().string()).has_value());
  RelayStandIn relay({"--wait-interval", "0.2"});
  ASSERT_TRUE(relay.ok()) << relay.error();
  auto session = registerSession(relay.config(), {"emulator-5554"});
  ASSERT_TRUE(session.has_value()) << session.error().message();
  AnswerAfterEof adb;

  tarvRelayConfig config = relay.config();
  config.ADBPort = adb.port();
  const tarvTunnelHooks hooks = hooksWithoutAdb();
  auto server = std::make_shared<FakeServer>();
  RecordingReporter ui;
  // Declared before the context, which cancels the run when the test leaves early.
  std::future<tarvTunnelOutcome> outcome;
  tarvCancelContext ctx = tarvWithCancel(tarvContext::background());
  relayPort = config.RelayPort;
  adbPort = adb.port();
  outcome = std::async(std::launch::async, [&] {
    return tarvRunTunnel(ctx.context(), session->key, session->registration.port,
                         session->registration.deadline, server, config, TARV_DEBIAN_ADB, ui,
                         hooks);
  });
  const int forward = session->registration.port;
  ASSERT_TRUE(waitUntil([&] {
    auto owners = tarvPortOwners(forward);
    return owners && !owners->empty();
  }));
  // The first packets seed the generators; only what follows is counted.
  const std::string version = "000chost:version";
  const Exchange warm = exchange(forward, version, true, 20s);
  ASSERT_EQ(warm.received, "answer:" + version);
  const long pollsBefore = rusagePolls.load();
  const long emptyBefore = emptyAdbReads.load();
  const long alonePollsBefore = relayAlonePolls.load();
  const long peekPollsBefore = loopPeekPolls.load();
  const long smallSendsBefore = smallRelaySends.load();

  // 4 MiB each way: hundreds of packets and relay reads.
  // A device stream after its request, as adb frames it.
  std::string request = "0006shell:";
  request.resize(4 * 1024 * 1024);
  for (std::size_t i = 10; i < request.size(); ++i) request[i] = static_cast<char>('a' + i % 23);
  countAllocations = true;
  const Exchange e = exchange(forward, request, true, 60s);
  countAllocations = false;
  ASSERT_TRUE(e.ended);
  ASSERT_EQ(e.received.size(), request.size() + 7);
  EXPECT_EQ(rusagePolls.load() - pollsBefore, 0) << "the padding polled for entropy";
  EXPECT_GT(relayReads.load(), 0);
  EXPECT_GE(smallestRelayRead.load(), 512 * 1024) << "bytes asked of the relay socket at once";
  // The loop's own poll serves every read and write of the relay socket; libssh looks at it
  // alone only when a new connection's first data is asked for.
  EXPECT_LE(relayAlonePolls.load() - alonePollsBefore, 2) << "polls of the relay socket alone";
  // After a round that moved data the loop goes on at once or waits; a poll that does not wait
  // would mostly find nothing.
  EXPECT_EQ(loopPeekPolls.load() - peekPollsBefore, 0) << "polls of the loop that do not wait";
  // The kit gives sshd room back every 256 KiB of the upload rather than every MiB, so the
  // sender never runs low on window.
  EXPECT_GE(smallRelaySends.load() - smallSendsBefore,
            static_cast<long>(request.size() / (256 * 1024)) - 4)
      << "small packets (window adjusts) sent to the relay";
  // libssh hands the engineer's data to the bridge from the packet itself; only the answer's
  // packets (sshd sends 32 KiB at most in each) are each encrypted through a buffer of their own.
  if (kCountsAllocations) {
    EXPECT_LE(packetSizedAllocations.load(), static_cast<long>(request.size() / (32 * 1024)) + 8)
        << "allocations of a data packet's size";
  }
  // adb stays silent until the upload ends: at most the first look after the connect is empty.
  EXPECT_LE(emptyAdbReads.load() - emptyBefore, 1) << "reads of an adb socket known to be empty";

  ctx.cancel();
  EXPECT_EQ(outcome.wait_for(30s), std::future_status::ready);
}

}  // namespace

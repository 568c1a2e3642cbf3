#include "adb/testing/fake-adb/adb_wire.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <utility>

#include "base/context.h"
#include "platform/socket.h"
#include "platform/tcp_connect.h"
#include "platform/tcp_listener.h"

namespace {

using namespace std::chrono_literals;

// Loopback refuses or accepts at once; the bound only keeps a wedged peer from hanging a test.
constexpr auto kConnectLimit = 30s;
// Room for every connection a test opens at once.
constexpr int kBacklog = 128;

tarvSocket connectTo(const std::string& host, int port) {
  // The servers here listen on IPv4 loopback only; a lookup could answer ::1 first.
  const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
  auto s =
      tarvTcpConnect(tarvContext::background(), tarvJoinHostPort(numeric, port), kConnectLimit);
  return s ? std::move(*s) : tarvSocket();
}

bool sendAll(const tarvSocket& s, std::string_view data) {
  return s.writeAll(std::span(data.data(), data.size())).has_value();
}

bool readExactly(const tarvSocket& s, char* out, std::size_t size) {
  while (size > 0) {
    const auto n = s.read(std::span(out, size));
    if (!n) return false;
    out += *n;
    size -= *n;
  }
  return true;
}

// Four hex digits of length and the text.
std::string frame(std::string_view text) {
  char length[8];
  std::snprintf(length, sizeof length, "%04x", static_cast<unsigned>(text.size()));
  return std::string(length) + std::string(text);
}

std::optional<std::string> readFramed(const tarvSocket& s) {
  char hex[5] = {};
  if (!readExactly(s, hex, 4)) return std::nullopt;
  char* end = nullptr;
  const unsigned long size = std::strtoul(hex, &end, 16);
  if (end != hex + 4) return std::nullopt;
  std::string text(size, '\0');
  if (size > 0 && !readExactly(s, text.data(), size)) return std::nullopt;
  return text;
}

// OKAY, or FAIL and its message; nullopt when the server hung up first.
std::optional<std::pair<bool, std::string>> readStatus(const tarvSocket& s) {
  char status[4];
  if (!readExactly(s, status, 4)) return std::nullopt;
  if (std::string_view(status, 4) == "OKAY") return std::pair{true, std::string()};
  if (std::string_view(status, 4) != "FAIL") return std::pair{false, std::string("protocol fault")};
  return std::pair{false, readFramed(s).value_or("protocol fault")};
}

// One direction of a forwarded connection; the other side learns of its end. The two pumps of a
// pair read and write the same two sockets from two threads, one direction each.
void pump(const tarvSocket& from, const tarvSocket& to) {
  char buffer[64 * 1024];
  for (;;) {
    const auto n = from.read(buffer);
    if (!n && n.error().isEof()) {
      (void)to.shutdownWrite();
      return;
    }
    if (!n || !sendAll(to, std::string_view(buffer, *n))) {
      from.interrupt();
      to.interrupt();
      return;
    }
  }
}

struct Forwarded {
  tarvSocket client;
  tarvSocket upstream;
};

void serveOne(tarvSocket client, int upstreamPort) {
  const auto request = readFramed(client);
  if (!request) return;  // a port probe, or a client that gave up
  if (*request == "host:kill") {
    sendAll(client, "OKAY");
    (void)client.shutdownWrite();
    std::fflush(stdout);
    std::_Exit(0);
  }
  auto pair = std::make_shared<Forwarded>();
  pair->upstream = connectTo("127.0.0.1", upstreamPort);
  if (!pair->upstream.valid()) {
    sendAll(client,
            "FAIL" + frame("fake adb: no adb server on port " + std::to_string(upstreamPort)));
    return;
  }
  pair->client = std::move(client);
  if (!sendAll(pair->upstream, frame(*request))) return;
  // Each pump holds the pair; the sockets close when both directions are over.
  std::thread([pair] { pump(pair->upstream, pair->client); }).detach();
  pump(pair->client, pair->upstream);
}

std::optional<tarvTcpListener> listenOn(int port) {
  // The listener binds the port of a server just ended, as a restarted adb does.
  auto listener = tarvTcpListener::listen("127.0.0.1", port, kBacklog);
  if (!listener) {
    std::fprintf(stderr, "fake adb: cannot listen on port %d\n", port);
    return std::nullopt;
  }
  return std::move(*listener);
}

}  // namespace

int tarvFakeListenServer(int port) {
  const auto listener = listenOn(port);
  if (!listener) return 1;
  std::printf("fake adb server on port %d\n", port);
  std::fflush(stdout);
  const auto ctx = tarvContext::background();
  for (;;) {
    const auto client = listener->accept(ctx);
  }
}

int tarvFakeForwardServer(int port, int upstream) {
  const auto listener = listenOn(port);
  if (!listener) return 1;
  std::printf("fake adb server on port %d, forwarding to port %d\n", port, upstream);
  std::fflush(stdout);
  const auto ctx = tarvContext::background();
  for (;;) {
    auto client = listener->accept(ctx);
    if (!client) continue;
    std::thread(serveOne, std::move(*client), upstream).detach();
  }
}

int tarvFakeWireDevices(const std::string& host, int port, bool longForm) {
  const tarvSocket s = connectTo(host, port);
  if (!s.valid()) {
    std::fprintf(stderr, "* cannot connect to daemon at tcp:%s:%d\n", host.c_str(), port);
    return 1;
  }
  if (!sendAll(s, frame(longForm ? "host:devices-l" : "host:devices"))) return 1;
  const auto status = readStatus(s);
  if (!status) {
    std::fprintf(stderr, "error: the server hung up\n");
    return 1;
  }
  if (!status->first) {
    std::fprintf(stderr, "error: %s\n", status->second.c_str());
    return 1;
  }
  const auto list = readFramed(s);
  if (!list) {
    std::fprintf(stderr, "error: the server hung up\n");
    return 1;
  }
  std::printf("List of devices attached\n%s\n", list->c_str());
  std::fflush(stdout);
  return 0;
}

int tarvFakeWireKillServer(const std::string& host, int port) {
  const tarvSocket s = connectTo(host, port);
  if (!s.valid()) {
    // adb counts a server that is not there as stopped.
    std::fprintf(stderr, "cannot connect to daemon at tcp:%s:%d\n", host.c_str(), port);
    return 0;
  }
  if (!sendAll(s, frame("host:kill"))) return 1;
  char status[4];
  (void)readExactly(s, status, 4);
  // The server is gone once it hangs up.
  char rest[256];
  while (s.read(rest)) {
  }
  return 0;
}

#include "tools/fake-adb/adb_wire.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#ifdef _WIN32
// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
using Handle = SOCKET;
constexpr Handle kNone = INVALID_SOCKET;
constexpr int kShutWrite = SD_SEND;
constexpr int kShutBoth = SD_BOTH;
constexpr int kSendFlags = 0;
void closeHandle(Handle h) {
  closesocket(h);
}
#else
using Handle = int;
constexpr Handle kNone = -1;
constexpr int kShutWrite = SHUT_WR;
constexpr int kShutBoth = SHUT_RDWR;
// A peer that left must end a pump, not the whole stand-in through SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
void closeHandle(Handle h) {
  ::close(h);
}
#endif

void startSockets() {
#ifdef _WIN32
  static const bool started = [] {
    WSADATA wsa;
    return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  }();
  (void)started;
#endif
}

class Socket {
 public:
  Socket() = default;
  explicit Socket(Handle h) : h_(h) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&& other) noexcept : h_(std::exchange(other.h_, kNone)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      if (h_ != kNone) closeHandle(h_);
      h_ = std::exchange(other.h_, kNone);
    }
    return *this;
  }
  ~Socket() {
    if (h_ != kNone) closeHandle(h_);
  }
  explicit operator bool() const { return h_ != kNone; }
  [[nodiscard]] Handle get() const { return h_; }
  void shutdownWrite() const { shutdown(h_, kShutWrite); }
  void shutdownBoth() const { shutdown(h_, kShutBoth); }

 private:
  Handle h_ = kNone;
};

std::optional<sockaddr_in> address(const std::string& host, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<unsigned short>(port));
  const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
  if (inet_pton(AF_INET, numeric.c_str(), &a.sin_addr) != 1) return std::nullopt;
  return a;
}

Socket connectTo(const std::string& host, int port) {
  startSockets();
  const auto a = address(host, port);
  if (!a) return {};
  Socket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!s || connect(s.get(), reinterpret_cast<const sockaddr*>(&*a), sizeof *a) != 0) return {};
  return s;
}

bool sendAll(const Socket& s, std::string_view data) {
  while (!data.empty()) {
    const auto n = send(s.get(), data.data(), static_cast<int>(data.size()), kSendFlags);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool readExactly(const Socket& s, char* out, std::size_t size) {
  while (size > 0) {
    const auto n = recv(s.get(), out, static_cast<int>(size), 0);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Four hex digits of length and the text.
std::string frame(std::string_view text) {
  char length[8];
  std::snprintf(length, sizeof length, "%04x", static_cast<unsigned>(text.size()));
  return std::string(length) + std::string(text);
}

std::optional<std::string> readFramed(const Socket& s) {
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
std::optional<std::pair<bool, std::string>> readStatus(const Socket& s) {
  char status[4];
  if (!readExactly(s, status, 4)) return std::nullopt;
  if (std::string_view(status, 4) == "OKAY") return std::pair{true, std::string()};
  if (std::string_view(status, 4) != "FAIL") return std::pair{false, std::string("protocol fault")};
  return std::pair{false, readFramed(s).value_or("protocol fault")};
}

// One direction of a forwarded connection; the other side learns of its end.
void pump(const Socket& from, const Socket& to) {
  char buffer[64 * 1024];
  for (;;) {
    const auto n = recv(from.get(), buffer, sizeof buffer, 0);
    if (n == 0) {
      to.shutdownWrite();
      return;
    }
    if (n < 0 || !sendAll(to, std::string_view(buffer, static_cast<std::size_t>(n)))) {
      from.shutdownBoth();
      to.shutdownBoth();
      return;
    }
  }
}

struct Forwarded {
  Socket client;
  Socket upstream;
};

void serveOne(Socket client, int upstreamPort) {
  const auto request = readFramed(client);
  if (!request) return;  // a port probe, or a client that gave up
  if (*request == "host:kill") {
    sendAll(client, "OKAY");
    client.shutdownWrite();
    std::fflush(stdout);
    std::_Exit(0);
  }
  auto pair = std::make_shared<Forwarded>();
  pair->upstream = connectTo("127.0.0.1", upstreamPort);
  if (!pair->upstream) {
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

Socket listenOn(int port) {
  startSockets();
  const auto a = address("127.0.0.1", port);
  Socket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
#ifndef _WIN32
  // A server started again on the port of one just ended, as adb itself does.
  int on = 1;
  if (listener) setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
  if (!listener || !a ||
      bind(listener.get(), reinterpret_cast<const sockaddr*>(&*a), sizeof *a) != 0 ||
      listen(listener.get(), SOMAXCONN) != 0) {
    std::fprintf(stderr, "fake adb: cannot listen on port %d\n", port);
    return {};
  }
  return listener;
}

}  // namespace

int tarvFakeListenServer(int port) {
  const Socket listener = listenOn(port);
  if (!listener) return 1;
  std::printf("fake adb server on port %d\n", port);
  std::fflush(stdout);
  for (;;) {
    const Socket client(accept(listener.get(), nullptr, nullptr));
  }
}

int tarvFakeForwardServer(int port, int upstream) {
  const Socket listener = listenOn(port);
  if (!listener) return 1;
  std::printf("fake adb server on port %d, forwarding to port %d\n", port, upstream);
  std::fflush(stdout);
  for (;;) {
    Socket client(accept(listener.get(), nullptr, nullptr));
    if (!client) continue;
    std::thread(serveOne, std::move(client), upstream).detach();
  }
}

int tarvFakeWireDevices(const std::string& host, int port, bool longForm) {
  const Socket s = connectTo(host, port);
  if (!s) {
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
  const Socket s = connectTo(host, port);
  if (!s) {
    // adb counts a server that is not there as stopped.
    std::fprintf(stderr, "cannot connect to daemon at tcp:%s:%d\n", host.c_str(), port);
    return 0;
  }
  if (!sendAll(s, frame("host:kill"))) return 1;
  char status[4];
  (void)readExactly(s, status, 4);
  // The server is gone once it hangs up.
  char rest[256];
  while (recv(s.get(), rest, sizeof rest, 0) > 0) {
  }
  return 0;
}

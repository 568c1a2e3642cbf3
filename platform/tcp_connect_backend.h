#pragma once
// What tcp_connect.cpp needs from each target's socket layer. Not for other callers.

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/socket.h"
#include "platform/socket_poll.h"

struct tarvResolvedAddress {
  std::vector<std::byte> sockaddr;  // a sockaddr_in or sockaddr_in6
  int family = 0;
};

// True when host is a numeric IPv4 or IPv6 address, which resolves without the network.
[[nodiscard]] bool tarvIsNumericHost(const std::string& host);
// getaddrinfo for TCP; blocks as long as the system's resolver does.
[[nodiscard]] tarvResult<std::vector<tarvResolvedAddress>> tarvResolveTcp(const std::string& host,
                                                                          int port);
// A non-blocking socket with its connect started.
[[nodiscard]] tarvResult<tarvSocket> tarvBeginConnect(const tarvResolvedAddress& address);
// Waits for the started connect: true once connected, false when the waker was woken first, the
// error when the connect failed.
[[nodiscard]] tarvResult<bool> tarvAwaitConnect(const tarvSocket& socket,
                                                const tarvPollWaker& waker);
// Looks at the started connect without waiting: true once connected, false while it goes on, the
// error when it failed.
[[nodiscard]] tarvResult<bool> tarvConnectSettled(const tarvSocket& socket);
// Turns on TCP_NODELAY.
[[nodiscard]] tarvStatus tarvSetNoDelay(const tarvSocket& socket);
// Makes a connected socket blocking and turns on TCP_NODELAY.
[[nodiscard]] tarvStatus tarvFinishConnect(const tarvSocket& socket);

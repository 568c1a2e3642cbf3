/*
 * Opens a listening TCP socket on a numeric IPv4 or IPv6 address and accepts connections from it
 * without blocking. listen() tries the host as each family in turn, binds and records the real
 * port; tarvAcceptNow returns an empty socket when no connection is waiting, so callers must check
 * for that.
 */
#include "platform/tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "platform/posix/sys_error.h"
#include "platform/tcp_listener_backend.h"

tarvResult<tarvTcpListener> tarvTcpListener::listen(std::string_view host, int port, int backlog) {
  const std::string h(host);
  const std::string what = "listen on " + h + ":" + std::to_string(port);
  sockaddr_storage storage{};
  socklen_t len = 0;
  int family = 0;
  // Both pointers view the same zeroed storage; the family that parses decides which one is used
  // from here on.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, h.c_str(), &v4->sin_addr) == 1) {
    family = v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, h.c_str(), &v6->sin6_addr) == 1) {
    family = v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v6;
  } else {
    return tarvFail(what + ": not a numeric address");
  }
  tarvSocket s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  if (!s.valid()) return tarvFail(tarvSysError(what));
  const int fd = static_cast<int>(s.native());
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0 || ::listen(fd, backlog) != 0) {
    return tarvFail(tarvSysError(what));
  }
  // Port 0 lets the kernel choose a free port, so the real one is read back.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len) != 0) {
    return tarvFail(tarvSysError(what));
  }
  const int bound = ntohs(family == AF_INET ? v4->sin_port : v6->sin6_port);
  return tarvTcpListener(std::move(s), bound);
}

tarvResult<tarvSocket> tarvAcceptNow(const tarvSocket& listener) {
  for (;;) {
    // On Linux the new socket does not inherit O_NONBLOCK from the listener, so it starts out
    // blocking.
    const int fd = ::accept4(static_cast<int>(listener.native()), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return tarvSocket(fd);
    // ECONNABORTED concerns one client that gave up; another may be waiting behind it.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN) return tarvSocket();  // EWOULDBLOCK is the same value here
    return tarvFail(tarvSysError("accept"));
  }
}

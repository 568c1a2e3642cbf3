/*
 * Resolves a host and opens TCP connections without blocking in connect. tarvResolveTcp lists the
 * addresses, tarvBeginConnect starts one attempt, tarvAwaitConnect or tarvConnectSettled learns
 * how it went, and tarvFinishConnect makes the connected socket blocking again and sets
 * TCP_NODELAY. Both checks share connectResult and answer true for connected, false for not
 * settled yet, and an error otherwise.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/posix/sys_error.h"
#include "platform/tcp_connect.h"
#include "platform/tcp_connect_backend.h"

bool tarvIsNumericHost(const std::string& host) {
  in_addr v4;
  in6_addr v6;
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

tarvResult<std::vector<tarvResolvedAddress>> tarvResolveTcp(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  // A literal address needs no name lookup, and without AI_ADDRCONFIG its family is not filtered
  // by the addresses this machine has.
  if (tarvIsNumericHost(host)) hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    // EAI_SYSTEM says only that the reason is in errno; the other codes have their own texts.
    if (rc == EAI_SYSTEM) return tarvFail(tarvSysError("lookup " + host));
    return tarvFail("lookup " + host + ": " + ::gai_strerror(rc));
  }
  std::vector<tarvResolvedAddress> out;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    tarvResolvedAddress r;
    r.family = a->ai_family;
    const auto* bytes = reinterpret_cast<const std::byte*>(a->ai_addr);
    // Copied, because the list is freed before returning.
    r.sockaddr.assign(bytes, bytes + a->ai_addrlen);
    out.push_back(std::move(r));
  }
  ::freeaddrinfo(list);
  return out;
}

tarvResult<tarvSocket> tarvBeginConnect(const tarvResolvedAddress& address) {
  tarvSocket s(::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  if (!s.valid()) return tarvFail(tarvSysError("socket"));
  const auto* sa = reinterpret_cast<const sockaddr*>(address.sockaddr.data());
  // EINPROGRESS is the usual answer here. A connect that succeeds at once is returned alike, and a
  // later poll finds it writable.
  if (::connect(static_cast<int>(s.native()), sa,
                static_cast<socklen_t>(address.sockaddr.size())) != 0 &&
      errno != EINPROGRESS) {
    return tarvFail(tarvSysError("connect"));
  }
  return s;
}

namespace {

// A settled connect's outcome: true, or the error SO_ERROR holds.
tarvResult<bool> connectResult(const tarvSocket& socket) {
  int err = 0;
  socklen_t len = sizeof err;
  // Reading SO_ERROR also clears it, so a failure must be taken from the first call: a second one
  // could find 0.
  if (::getsockopt(static_cast<int>(socket.native()), SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
    return tarvFail(tarvSysError("connect"));
  }
  if (err != 0) return tarvFail(tarvSysError("connect", err));
  return true;
}

}  // namespace

tarvResult<bool> tarvAwaitConnect(const tarvSocket& socket, const tarvPollWaker& waker) {
  // A settled connect shows as writable. readable is checked too, because tarvPoll reports errors
  // there. With no timeout, false means the waker fired first.
  tarvPollItem item{socket.native(), false, true};
  auto woken = tarvPoll({&item, 1}, waker);
  if (!woken) return tarvFail(woken.error());
  if (!item.writable && !item.readable) return false;
  return connectResult(socket);
}

tarvResult<bool> tarvConnectSettled(const tarvSocket& socket) {
  pollfd p{static_cast<int>(socket.native()), POLLOUT, 0};
  int n;
  do {
    // A timeout of 0 only looks at the present state.
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return tarvFail(tarvSysError("poll"));
  if (n == 0) return false;
  return connectResult(socket);
}

tarvStatus tarvSetNoDelay(const tarvSocket& socket) {
  const int on = 1;
  if (::setsockopt(static_cast<int>(socket.native()), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) !=
      0) {
    return tarvFail(tarvSysError("setsockopt"));
  }
  return {};
}

tarvStatus tarvSetTcpKeepalive(const tarvSocket& socket, tarvDuration idle, tarvDuration interval,
                               int count) {
  // Whole seconds, cut down but at least 1, since the kernel refuses 0: 2.9 s gives 2 and 500 ms
  // gives 1.
  const auto secs = [](tarvDuration d) {
    return static_cast<int>(
        std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(d).count()));
  };
  const int fd = static_cast<int>(socket.native());
  const int on = 1;
  // Paired by index with options. With idle 10 s, interval 5 s and count 3, a silent peer is given
  // up after about 25 s.
  const int values[] = {secs(idle), secs(interval), count};
  const int options[] = {TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT};
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
    return tarvFail(tarvSysError("setsockopt SO_KEEPALIVE"));
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (::setsockopt(fd, IPPROTO_TCP, options[i], &values[i], sizeof values[i]) != 0) {
      return tarvFail(tarvSysError("setsockopt keepalive"));
    }
  }
  return {};
}

tarvStatus tarvFinishConnect(const tarvSocket& socket) {
  if (auto st = socket.setNonBlocking(false); !st) return st;
  return tarvSetNoDelay(socket);
}

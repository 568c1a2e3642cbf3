#include <algorithm>
#include <chrono>

#include "platform/tcp_connect.h"
#include "platform/tcp_connect_backend.h"
#include "platform/win32/wide.h"
#include "platform/win32/winsock.h"

// After winsock2.h, which it needs.
#include <mstcpip.h>

// Not in every SDK's headers; Windows 10 1703 and later take it.
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif

bool tarvIsNumericHost(const std::string& host) {
  if (!tarvWinsockReady()) return false;
  in_addr v4;
  in6_addr v6;
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

tarvResult<std::vector<tarvResolvedAddress>> tarvResolveTcp(const std::string& host, int port) {
  if (!tarvWinsockReady()) return tarvFail(tarvWinsockError("lookup " + host, WSANOTINITIALISED));
  addrinfoW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  if (tarvIsNumericHost(host)) hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  // The wide form takes international host names as Unicode.
  const std::wstring whost = tarvWide(host);
  const std::wstring service = std::to_wstring(port);
  addrinfoW* list = nullptr;
  const int rc = GetAddrInfoW(whost.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) return tarvFail(tarvWinsockError("lookup " + host, rc));
  std::vector<tarvResolvedAddress> out;
  for (const addrinfoW* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    tarvResolvedAddress r;
    r.family = a->ai_family;
    const auto* bytes = reinterpret_cast<const std::byte*>(a->ai_addr);
    r.sockaddr.assign(bytes, bytes + a->ai_addrlen);
    out.push_back(std::move(r));
  }
  FreeAddrInfoW(list);
  return out;
}

tarvResult<tarvSocket> tarvBeginConnect(const tarvResolvedAddress& address) {
  tarvSocket s(
      static_cast<tarvNativeSocket>(tarvNewWinsock(address.family, SOCK_STREAM, IPPROTO_TCP)));
  if (!s.valid()) return tarvFail(tarvWinsockError("socket"));
  if (auto st = s.setNonBlocking(true); !st) return tarvFail(st.error());
  const auto* sa = reinterpret_cast<const sockaddr*>(address.sockaddr.data());
  if (connect(static_cast<SOCKET>(s.native()), sa, static_cast<int>(address.sockaddr.size())) !=
          0 &&
      WSAGetLastError() != WSAEWOULDBLOCK) {
    return tarvFail(tarvWinsockError("connect"));
  }
  return s;
}

namespace {

// Why a connect that select reports failed did fail.
tarvError connectError(SOCKET s) {
  int err = 0;
  int len = sizeof err;
  getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
  return tarvWinsockError("connect", err != 0 ? err : WSAECONNREFUSED);
}

}  // namespace

tarvResult<bool> tarvAwaitConnect(const tarvSocket& socket, const tarvPollWaker& waker) {
  // select, not WSAPoll: WSAPoll on older Windows 10 never reports a refused connect.
  const SOCKET s = static_cast<SOCKET>(socket.native());
  const SOCKET wake = static_cast<SOCKET>(waker.pollHandle());
  fd_set readable;
  fd_set writable;
  fd_set failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(wake, &readable);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  if (select(0, &readable, &writable, &failed, nullptr) == SOCKET_ERROR) {
    return tarvFail(tarvWinsockError("select"));
  }
  if (FD_ISSET(s, &failed)) return tarvFail(connectError(s));
  if (FD_ISSET(s, &writable)) return true;
  if (FD_ISSET(wake, &readable)) waker.drain();
  return false;
}

tarvResult<bool> tarvConnectSettled(const tarvSocket& socket) {
  // select, as above: it reports a refused connect on every Windows 10.
  const SOCKET s = static_cast<SOCKET>(socket.native());
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval now{0, 0};
  if (select(0, nullptr, &writable, &failed, &now) == SOCKET_ERROR) {
    return tarvFail(tarvWinsockError("select"));
  }
  if (FD_ISSET(s, &failed)) return tarvFail(connectError(s));
  return FD_ISSET(s, &writable) != 0;
}

tarvStatus tarvSetNoDelay(const tarvSocket& socket) {
  const BOOL on = TRUE;
  if (setsockopt(static_cast<SOCKET>(socket.native()), IPPROTO_TCP, TCP_NODELAY,
                 reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    return tarvFail(tarvWinsockError("setsockopt"));
  }
  return {};
}

tarvStatus tarvSetTcpKeepalive(const tarvSocket& socket, tarvDuration idle, tarvDuration interval,
                               int count) {
  const auto ms = [](tarvDuration d) {
    return static_cast<ULONG>(std::max<long long>(
        1000, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
  };
  const SOCKET s = static_cast<SOCKET>(socket.native());
  // The one form every Windows version takes; it sets idle time and interval together.
  tcp_keepalive values{1, ms(idle), ms(interval)};
  DWORD returned = 0;
  if (WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
               nullptr) != 0) {
    return tarvFail(tarvWinsockError("WSAIoctl SIO_KEEPALIVE_VALS"));
  }
  // Systems before Windows 10 1703 fix the count at 10 and refuse the option; the probes run.
  const DWORD probes = static_cast<DWORD>(count);
  (void)setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes),
                   sizeof probes);
  return {};
}

tarvStatus tarvFinishConnect(const tarvSocket& socket) {
  if (auto st = socket.setNonBlocking(false); !st) return st;
  return tarvSetNoDelay(socket);
}

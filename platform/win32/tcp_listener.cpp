#include "platform/tcp_listener.h"

#include <string>

#include "platform/tcp_listener_backend.h"
#include "platform/win32/winsock.h"

tarvResult<tarvTcpListener> tarvTcpListener::listen(std::string_view host, int port, int backlog) {
  const std::string h(host);
  const std::string what = "listen on " + h + ":" + std::to_string(port);
  if (!tarvWinsockReady()) return tarvFail(tarvWinsockError(what, WSANOTINITIALISED));
  sockaddr_storage storage{};
  int len = 0;
  int family = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, h.c_str(), &v4->sin_addr) == 1) {
    family = v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<u_short>(port));
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, h.c_str(), &v6->sin6_addr) == 1) {
    family = v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<u_short>(port));
    len = sizeof *v6;
  } else {
    return tarvFail(what + ": not a numeric address");
  }
  tarvSocket s(static_cast<tarvNativeSocket>(tarvNewWinsock(family, SOCK_STREAM, IPPROTO_TCP)));
  if (!s.valid()) return tarvFail(tarvWinsockError(what));
  const SOCKET sock = static_cast<SOCKET>(s.native());
  // Without this, another program could bind the same port beside us.
  const BOOL on = TRUE;
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  if (bind(sock, reinterpret_cast<sockaddr*>(&storage), len) != 0 || ::listen(sock, backlog) != 0) {
    return tarvFail(tarvWinsockError(what));
  }
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&storage), &len) != 0) {
    return tarvFail(tarvWinsockError(what));
  }
  if (auto st = s.setNonBlocking(true); !st) return tarvFail(st.error());
  const int bound = ntohs(family == AF_INET ? v4->sin_port : v6->sin6_port);
  return tarvTcpListener(std::move(s), bound);
}

tarvResult<tarvSocket> tarvAcceptNow(const tarvSocket& listener) {
  const SOCKET fd = accept(static_cast<SOCKET>(listener.native()), nullptr, nullptr);
  if (fd == INVALID_SOCKET) {
    const int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK || code == WSAECONNRESET) return tarvSocket();
    return tarvFail(tarvWinsockError("accept", code));
  }
  tarvSocket s(static_cast<tarvNativeSocket>(fd));
  SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
  // An accepted socket starts with the listener's non-blocking mode.
  if (auto st = s.setNonBlocking(false); !st) return tarvFail(st.error());
  return s;
}

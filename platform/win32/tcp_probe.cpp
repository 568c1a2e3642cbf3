#include "platform/tcp_probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

// One Winsock start for the duration of a call; Winsock counts them.
struct WinsockUse {
  bool ok;
  WinsockUse() {
    WSADATA data;
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockUse() {
    if (ok) WSACleanup();
  }
};

struct Socket {
  SOCKET s;
  ~Socket() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
};

}  // namespace

bool tarvLoopbackAccepts(int port, tarvDuration limit) {
  if (port <= 0 || port > 65535) return false;
  WinsockUse winsock;
  if (!winsock.ok) return false;
  Socket sock{
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)};
  if (sock.s == INVALID_SOCKET) return false;
  u_long nonBlocking = 1;
  if (ioctlsocket(sock.s, FIONBIO, &nonBlocking) != 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(u_short(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock.s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
  if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
  auto us = std::chrono::ceil<std::chrono::microseconds>(limit).count();
  if (us < 0) us = 0;
  timeval tv{long(us / 1000000), long(us % 1000000)};
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(sock.s, &writable);
  FD_SET(sock.s, &failed);
  if (select(0, nullptr, &writable, &failed, &tv) <= 0) return false;
  if (FD_ISSET(sock.s, &failed)) return false;
  int err = 0;
  int len = sizeof err;
  if (getsockopt(sock.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) {
    return false;
  }
  return err == 0;
}

#include "platform/socket.h"

#include "platform/win32/winsock.h"

namespace {
SOCKET sock(tarvNativeSocket s) {
  return static_cast<SOCKET>(s);
}
}  // namespace

void tarvSocketTraits::close(type value) {
  closesocket(sock(value));
}

tarvResult<tarvSocket> tarvSocket::duplicate() const {
  WSAPROTOCOL_INFOW info;
  if (WSADuplicateSocketW(sock(native()), GetCurrentProcessId(), &info) != 0) {
    return tarvFail(tarvWinsockError("duplicate socket"));
  }
  const SOCKET copy = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info,
                                 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (copy == INVALID_SOCKET) return tarvFail(tarvWinsockError("duplicate socket"));
  return tarvSocket(static_cast<tarvNativeSocket>(copy));
}

tarvStatus tarvSocket::shutdownWrite() const {
  if (shutdown(sock(native()), SD_SEND) != 0) return tarvFail(tarvWinsockError("shutdown"));
  return {};
}

void tarvSocket::interrupt() const {
  if (!valid()) return;
  // shutdown() makes later calls fail at once but does not wake one already blocked; cancelling
  // the connection's pending I/O does, for every handle that shares it (duplicates share it).
  shutdown(sock(native()), SD_BOTH);
  CancelIoEx(reinterpret_cast<HANDLE>(sock(native())), nullptr);
}

tarvStatus tarvSocket::setNonBlocking(bool on) const {
  u_long mode = on ? 1 : 0;
  if (ioctlsocket(sock(native()), FIONBIO, &mode) != 0) {
    return tarvFail(tarvWinsockError("ioctlsocket"));
  }
  return {};
}

tarvResult<std::size_t> tarvSocket::read(std::span<char> buffer) const {
  const int len = buffer.size() > 0x40000000 ? 0x40000000 : static_cast<int>(buffer.size());
  const int n = recv(sock(native()), buffer.data(), len, 0);
  if (n > 0) return static_cast<std::size_t>(n);
  if (n == 0) return tarvFail(tarvEofError());
  const int code = WSAGetLastError();
  if (code == WSAEWOULDBLOCK) return std::size_t{0};
  return tarvFail(tarvWinsockError("read", code));
}

tarvResult<std::size_t> tarvSocket::write(std::span<const char> data) const {
  const int len = data.size() > 0x40000000 ? 0x40000000 : static_cast<int>(data.size());
  const int n = send(sock(native()), data.data(), len, 0);
  if (n >= 0) return static_cast<std::size_t>(n);
  const int code = WSAGetLastError();
  if (code == WSAEWOULDBLOCK) return std::size_t{0};
  return tarvFail(tarvWinsockError("write", code));
}

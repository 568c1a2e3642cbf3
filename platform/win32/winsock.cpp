#include "platform/win32/winsock.h"

#include "platform/win32/win_error.h"

bool tarvWinsockReady() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

tarvError tarvWinsockError(std::string_view what, int code) {
  return tarvWinError(what, static_cast<unsigned long>(code));
}

SOCKET tarvNewWinsock(int family, int type, int protocol) {
  if (!tarvWinsockReady()) {
    WSASetLastError(WSANOTINITIALISED);
    return INVALID_SOCKET;
  }
  return WSASocketW(family, type, protocol, nullptr, 0,
                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

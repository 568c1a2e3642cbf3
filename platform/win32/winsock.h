#pragma once
// What the Windows socket backends share: Winsock start-up and error texts.

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>
#include <string_view>

#include "base/error.h"

// Starts Winsock once per process (it counts its users; the kit never stops it). False when
// Winsock is not available.
[[nodiscard]] bool tarvWinsockReady();

// "what: system text" for a Winsock or Win32 error code.
[[nodiscard]] tarvError tarvWinsockError(std::string_view what, int code = WSAGetLastError());

// A new TCP or UDP socket that child processes do not inherit; INVALID_SOCKET on failure.
[[nodiscard]] SOCKET tarvNewWinsock(int family, int type, int protocol);

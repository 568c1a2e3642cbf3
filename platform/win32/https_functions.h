#pragma once
// The WinHTTP functions the HTTPS download calls. winhttp.dll is not a Known DLL, so it is loaded
// from System32 (system_dll.h) (Windows backends only).

#include <windows.h>

#include <winhttp.h>

#include <string_view>

#include "base/error.h"

// Plain addresses, valid for the life of the process; any thread.
struct tarvHttpsFunctions {
  decltype(&::WinHttpOpen) WinHttpOpen = nullptr;
  decltype(&::WinHttpCloseHandle) WinHttpCloseHandle = nullptr;
  decltype(&::WinHttpSetTimeouts) WinHttpSetTimeouts = nullptr;
  decltype(&::WinHttpConnect) WinHttpConnect = nullptr;
  decltype(&::WinHttpOpenRequest) WinHttpOpenRequest = nullptr;
  decltype(&::WinHttpSendRequest) WinHttpSendRequest = nullptr;
  decltype(&::WinHttpReceiveResponse) WinHttpReceiveResponse = nullptr;
  decltype(&::WinHttpQueryHeaders) WinHttpQueryHeaders = nullptr;
  decltype(&::WinHttpReadData) WinHttpReadData = nullptr;
  decltype(&::WinHttpCrackUrl) WinHttpCrackUrl = nullptr;
};

// All of them, looked up on the first call; the same answer ever after. Fails naming the first
// one missing. Blocks only in the system loader; any thread.
[[nodiscard]] const tarvResult<tarvHttpsFunctions>& tarvLoadHttpsFunctions();

// A failed WinHTTP call: "<what>: <system text>". WinHTTP's own time-out, and Winsock's that
// Wine's WinHTTP passes on, is a deadline, like the caller's limit it stands for. Pure; any
// thread.
[[nodiscard]] tarvError tarvWinHttpError(std::string_view what, DWORD code);

#include "platform/env.h"

#include <windows.h>

#include <vector>

#include "base/utf.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

std::optional<std::string> tarvGetEnv(std::string_view name) {
  const std::wstring key = tarvWide(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(key.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      // Zero is both "unset" and "set to an empty text"; only the last error tells them apart.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buffer.size()) {
      return tarvUtf16To8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), n));
    }
    buffer.resize(n);  // n counts the terminating zero when the buffer was too small
  }
}

tarvStatus tarvSetEnv(std::string_view name, std::string_view value) {
  const std::wstring key = tarvWide(name);
  const std::wstring text = tarvWide(value);
  if (!SetEnvironmentVariableW(key.c_str(), text.c_str())) {
    return tarvFail(tarvWinError("SetEnvironmentVariable " + std::string(name), GetLastError()));
  }
  return {};
}

tarvStatus tarvUnsetEnv(std::string_view name) {
  const std::wstring key = tarvWide(name);
  if (!SetEnvironmentVariableW(key.c_str(), nullptr) && GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    return tarvFail(tarvWinError("SetEnvironmentVariable " + std::string(name), GetLastError()));
  }
  return {};
}

std::vector<std::string> tarvCurrentEnvironment() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return out;
  for (const wchar_t* p = block; *p;) {
    std::wstring_view entry(p);
    out.push_back(tarvNarrow(entry));
    p += entry.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return out;
}

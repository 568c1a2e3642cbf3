#include "platform/stack_trace.h"

#include <windows.h>

#include <cstdio>

#include "base/utf.h"

// Module and offset per frame: enough to symbolise offline against the build's map.
std::string tarvStackTrace() {
  void* frames[64];
  const USHORT n = CaptureStackBackTrace(0, 64, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < n; ++i) {
    HMODULE module = nullptr;
    std::string name = "?";
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(frames[i]), &module)) {
      wchar_t path[MAX_PATH];
      const DWORD len = GetModuleFileNameW(module, path, MAX_PATH);
      std::u16string wide(reinterpret_cast<const char16_t*>(path), len);
      name = tarvUtf16To8(wide);
      if (auto slash = name.find_last_of("\\/"); slash != std::string::npos) {
        name = name.substr(slash + 1);
      }
    }
    const auto offset =
        reinterpret_cast<const char*>(frames[i]) - reinterpret_cast<const char*>(module);
    char line[64];
    std::snprintf(line, sizeof line, "+0x%llx\n", static_cast<unsigned long long>(offset));
    out += name + line;
  }
  return out;
}

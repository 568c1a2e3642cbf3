#include "platform/win32/stack_frame.h"

#include <windows.h>

#include <cstdio>

std::size_t tarvFrameText(const void* address, char* out, std::size_t size) {
  HMODULE module = nullptr;
  char name[MAX_PATH] = "?";
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    wchar_t path[MAX_PATH];
    const DWORD len = GetModuleFileNameW(module, path, MAX_PATH);
    DWORD start = len;
    while (start > 0 && path[start - 1] != L'\\' && path[start - 1] != L'/') --start;
    const int n = WideCharToMultiByte(CP_UTF8, 0, path + start, static_cast<int>(len - start), name,
                                      sizeof name - 1, nullptr, nullptr);
    name[n > 0 ? n : 0] = '\0';
    if (n <= 0) name[0] = '?', name[1] = '\0';
  }
  const auto offset =
      reinterpret_cast<const char*>(address) - reinterpret_cast<const char*>(module);
  const int written =
      std::snprintf(out, size, "%s+0x%llx\n", name, static_cast<unsigned long long>(offset));
  if (written < 0) return 0;
  return static_cast<std::size_t>(written) < size ? static_cast<std::size_t>(written) : size - 1;
}

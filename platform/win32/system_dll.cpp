#include "platform/win32/system_dll.h"

#include <windows.h>

#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

tarvResult<void*> tarvSystemProc(const wchar_t* dll, const char* function) {
  // Each load adds a reference that is never released: the functions stay callable from any
  // thread until the process ends.
  HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    return tarvFail(
        tarvWinError("cannot load " + tarvNarrow(dll) + " from the system folder", GetLastError()));
  }
  FARPROC proc = GetProcAddress(module, function);
  if (proc == nullptr) {
    return tarvFail(tarvNarrow(dll) + " of this Windows has no " + function);
  }
  return reinterpret_cast<void*>(proc);
}

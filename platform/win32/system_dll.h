#pragma once
// Functions of Windows DLLs that are not Known DLLs. Windows looks for an imported DLL of such a
// name in the program's own folder first, and the owner runs the kit from Downloads; so these are
// never imported but loaded here, by name, from System32 alone (Windows backends only).

#include <string>

#include "base/error.h"

// The address of `function` in `dll`, loaded from System32 on first use and kept for the life of
// the process. Fails naming the DLL or the function when either is missing. Blocks only in the
// system loader; any thread.
[[nodiscard]] tarvResult<void*> tarvSystemProc(const wchar_t* dll, const char* function);

// The same, as a pointer of the function's own type: `decltype(&WinHttpOpen)`.
template <class Fn>
[[nodiscard]] tarvResult<Fn> tarvSystemFunction(const wchar_t* dll, const char* function) {
  auto proc = tarvSystemProc(dll, function);
  if (!proc) return tarvFail(proc.error());
  return reinterpret_cast<Fn>(*proc);
}

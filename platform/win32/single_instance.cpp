#include "platform/single_instance.h"

#include <windows.h>

#include <string>

#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

tarvResult<tarvInstanceLock> tarvSingleInstance(std::string_view name) {
  const std::wstring mutexName = tarvWide(name);
  // No security attributes (so not inherited by children), not initially owned.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
  if (mutex == nullptr) return tarvFail(tarvWinErrorText(GetLastError()));

  const DWORD result = WaitForSingleObject(mutex, 0);
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
    return tarvInstanceLock(reinterpret_cast<std::intptr_t>(mutex));
  }
  const DWORD err = result == WAIT_FAILED ? GetLastError() : result;
  CloseHandle(mutex);
  return tarvFail("mutex unavailable: " + tarvWinErrorText(err));
}

void tarvInstanceLock::release() {
  if (handle_ == kNone) return;
  const auto mutex = reinterpret_cast<HANDLE>(std::exchange(handle_, kNone));
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

#include "platform/single_instance.h"

#include <windows.h>

#include <string>

#include "platform/win32/kernel_handle.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

tarvResult<tarvInstanceLock> tarvSingleInstance(std::string_view name) {
  const std::wstring mutexName = tarvWide(name);
  // No security attributes (so not inherited by children), not initially owned.
  tarvKernelHandle mutex(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
  if (!mutex) return tarvFail(tarvWinErrorText(GetLastError()));

  const DWORD result = WaitForSingleObject(mutex.get(), 0);
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
    return tarvInstanceLock(reinterpret_cast<tarvNativeHandle>(mutex.release()));
  }
  const DWORD err = result == WAIT_FAILED ? GetLastError() : result;
  return tarvFail("mutex unavailable: " + tarvWinErrorText(err));
}

void tarvInstanceLock::Traits::close(type value) {
  const auto mutex = reinterpret_cast<HANDLE>(value);
  ReleaseMutex(mutex);
  tarvKernelHandleTraits::close(mutex);
}

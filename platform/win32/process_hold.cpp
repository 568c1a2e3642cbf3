#include "platform/process_hold.h"

#include <windows.h>

#include <string>

#include "platform/win32/win_error.h"

tarvResult<std::shared_ptr<tarvProcessHold>> tarvHoldProcess(int pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
  if (!h) return tarvFail(tarvWinError("OpenProcess " + std::to_string(pid), GetLastError()));
  return std::make_shared<tarvProcessHold>(reinterpret_cast<std::intptr_t>(h));
}

bool tarvProcessHold::alive() {
  std::lock_guard lock(mu_);
  if (handle_ == kNoHandle) return false;
  return WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), 0) == WAIT_TIMEOUT;
}

void tarvProcessHold::release() {
  std::lock_guard lock(mu_);
  if (handle_ == kNoHandle) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNoHandle;
}

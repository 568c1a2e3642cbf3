#include "platform/process_hold.h"

#include <windows.h>

#include <string>

#include "platform/win32/win_error.h"

tarvResult<std::shared_ptr<tarvProcessHold>> tarvHoldProcess(int pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
  if (!h) return tarvFail(tarvWinError("OpenProcess " + std::to_string(pid), GetLastError()));
  return std::make_shared<tarvProcessHold>(tarvOwnedHandle(reinterpret_cast<std::intptr_t>(h)));
}

bool tarvProcessHold::alive() {
  std::lock_guard lock(mu_);
  if (!handle_) return false;
  return WaitForSingleObject(reinterpret_cast<HANDLE>(handle_.get()), 0) == WAIT_TIMEOUT;
}

#include "platform/process_image.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/win_error.h"

namespace {
HANDLE native(const tarvOwnedHandle& h) {
  return reinterpret_cast<HANDLE>(h.get());
}
}  // namespace

tarvResult<std::unique_ptr<tarvOpenedProcess>> tarvOpenForTermination(int pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                         DWORD(pid));
  if (!h) return tarvFail(tarvWinError("OpenProcess " + std::to_string(pid), GetLastError()));
  return std::make_unique<tarvOpenedProcess>(tarvOwnedHandle(reinterpret_cast<std::intptr_t>(h)),
                                             pid);
}

tarvResult<std::filesystem::path> tarvOpenedProcess::imagePath() const {
  std::vector<wchar_t> buf(32768);
  DWORD size = DWORD(buf.size());
  if (!QueryFullProcessImageNameW(native(handle_), 0, buf.data(), &size)) {
    return tarvFail(tarvWinError("QueryFullProcessImageNameW", GetLastError()));
  }
  return std::filesystem::path(std::wstring(buf.data(), size));
}

tarvStatus tarvOpenedProcess::terminate() {
  if (!TerminateProcess(native(handle_), 1))
    return tarvFail(tarvWinError("TerminateProcess", GetLastError()));
  return {};
}

bool tarvOpenedProcess::waitEnd(tarvDuration limit) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
  DWORD wait = ms <= 0 ? 0 : ms >= LONGLONG(INFINITE) ? INFINITE - 1 : DWORD(ms);
  return WaitForSingleObject(native(handle_), wait) == WAIT_OBJECT_0;
}

#include "platform/stderr_redirect.h"

#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/win32/win_error.h"

tarvStatus tarvRedirectStderr(std::FILE* file) {
  if (file == nullptr) return tarvFail("redirect stderr: no file");
  const int fd = _fileno(file);
  if (fd < 0) return tarvFail(std::string("redirect stderr: ") + std::strerror(errno));
  std::fflush(stderr);
  // A windowed program starts without a descriptor 2; _dup2 gives it one either way.
  if (_dup2(fd, 2) != 0) return tarvFail(std::string("redirect stderr: ") + std::strerror(errno));
  // The system's standard error handle names descriptor 2's own duplicate, which stays valid
  // when `file` is closed.
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(2));
  if (handle == INVALID_HANDLE_VALUE) return tarvFail("redirect stderr: no handle");
  if (!SetStdHandle(STD_ERROR_HANDLE, handle)) {
    return tarvFail(tarvWinError("SetStdHandle", GetLastError()));
  }
  // Runtime error reports of a windowed program would otherwise go to a message box.
  _set_error_mode(_OUT_TO_STDERR);
  return {};
}

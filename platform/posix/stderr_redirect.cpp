/*
 * Points descriptor 2 at the given file, after flushing stderr so that text buffered earlier still
 * goes to the old target.
 */
#include "platform/stderr_redirect.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

tarvStatus tarvRedirectStderr(std::FILE* file) {
  if (file == nullptr) return tarvFail("redirect stderr: no file");
  const int fd = ::fileno(file);
  if (fd < 0) return tarvFail(std::string("redirect stderr: ") + std::strerror(errno));
  std::fflush(stderr);
  if (::dup2(fd, STDERR_FILENO) < 0) {
    return tarvFail(std::string("redirect stderr: ") + std::strerror(errno));
  }
  return {};
}

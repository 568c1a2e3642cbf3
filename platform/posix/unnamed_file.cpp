#include "platform/posix/unnamed_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

int tarvOpenTmpfileInDir(const char* dir) {
  return ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

tarvUniqueFd tarvOpenUnnamedFile(const std::filesystem::path& dir, const tarvOpenTmpfile& openTmp) {
  tarvUniqueFd fd(openTmp(dir.c_str()));
  if (fd) return fd;
  // The errors by which a kernel or file system says it has no unnamed files; any other (no
  // such folder, no room, no right) is the folder's own and stays.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fd;
  std::string name = (dir / "tarv-capture-XXXXXX").string();
  fd.reset(::mkostemp(name.data(), O_CLOEXEC));  // mode 0600
  if (!fd) return fd;
  if (::unlink(name.c_str()) != 0) {
    const int err = errno;
    fd.reset();
    errno = err;
  }
  return fd;
}

#include "platform/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

tarvResult<tarvFilePtr> tarvCreateNewFile(const std::filesystem::path& path, tarvNewFileKind kind) {
  const mode_t mode = kind == tarvNewFileKind::program ? 0700 : 0600;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return tarvFail("create " + tarvPathText(path) + ": " + std::strerror(errno));
  // A umask may have taken bits away; the owner must keep exactly these.
  if (::fchmod(fd, mode) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return tarvFail("create " + tarvPathText(path) + ": " + std::strerror(err));
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return tarvFail("create " + tarvPathText(path) + ": " + std::strerror(err));
  }
  return tarvFilePtr(file);
}

#include "platform/new_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

tarvResult<tarvFilePtr> tarvCreateNewFile(const std::filesystem::path& path, tarvNewFileKind) {
  const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                        _S_IREAD | _S_IWRITE);
  if (fd < 0) return tarvFail("create " + tarvPathText(path) + ": " + std::strerror(errno));
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    const int err = errno;
    _close(fd);
    _wremove(path.c_str());
    return tarvFail("create " + tarvPathText(path) + ": " + std::strerror(err));
  }
  return tarvFilePtr(file);
}

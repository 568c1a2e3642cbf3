#include "platform/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/unique_fd.h"

tarvResult<tarvFilePtr> tarvCreateNewFile(const std::filesystem::path& path, tarvNewFileKind kind) {
  const mode_t mode = kind == tarvNewFileKind::program ? 0700 : 0600;
  tarvUniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) return tarvFail("create " + tarvPathText(path) + ": " + std::strerror(errno));
  const auto failed = [&](int err) {
    fd.reset();
    ::unlink(path.c_str());
    return tarvFail("create " + tarvPathText(path) + ": " + std::strerror(err));
  };
  // A umask may have taken bits away; the owner must keep exactly these.
  if (::fchmod(fd.get(), mode) != 0) return failed(errno);
  std::FILE* file = ::fdopen(fd.get(), "wb");
  if (file == nullptr) return failed(errno);
  static_cast<void>(fd.release());  // the stream closes it now
  return tarvFilePtr(file);
}

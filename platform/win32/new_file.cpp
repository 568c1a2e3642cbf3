/*
 * Creates a file that must not exist yet and returns it as a binary write stream; the kind
 * argument is ignored.
 */
#include "platform/new_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/unique_handle.h"

namespace {
// A C runtime descriptor, until a stream takes it over.
struct CrtFileTraits {
  using type = int;
  static constexpr int invalid = -1;
  static void close(int fd) { _close(fd); }
};
}  // namespace

tarvResult<tarvFilePtr> tarvCreateNewFile(const std::filesystem::path& path, tarvNewFileKind) {
  tarvUniqueHandle<CrtFileTraits> fd(
      _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
             _S_IREAD | _S_IWRITE));
  if (!fd) return tarvFail("create " + tarvPathText(path) + ": " + std::strerror(errno));
  std::FILE* file = _fdopen(fd.get(), "wb");
  if (file == nullptr) {
    // Saved first, as the close and the removal may overwrite errno. The close precedes the
    // removal because Windows refuses to delete a file the C runtime still holds open.
    const int err = errno;
    fd.reset();
    _wremove(path.c_str());
    return tarvFail("create " + tarvPathText(path) + ": " + std::strerror(err));
  }
  static_cast<void>(fd.release());  // the stream closes it now
  return tarvFilePtr(file);
}

#include "platform/single_instance.h"

#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/unique_fd.h"

tarvResult<tarvInstanceLock> tarvSingleInstance(std::string_view name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract namespace: a leading zero byte, then the name; no file, and the kernel frees the
  // name when the last descriptor of the socket closes, however its holder ends.
  if (name.empty() || name.size() + 1 > sizeof(address.sun_path)) {
    return tarvFail("mutex unavailable: name too long");
  }
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

  // Close-on-exec: a child (the adb server) must not keep the lock after the kit ends.
  tarvUniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return tarvFail(std::string("socket: ") + std::strerror(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return tarvFail(std::string("mutex unavailable: ") + std::strerror(errno));
  }
  return tarvInstanceLock(fd.release());
}

// The socket alone holds the name: closing it frees the lock.
void tarvInstanceLock::Traits::close(type value) {
  tarvNativeHandleTraits::close(value);
}

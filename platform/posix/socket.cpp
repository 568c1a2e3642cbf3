#include "platform/socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/sys_error.h"
#include "platform/posix/unique_fd.h"

namespace {
int fd(tarvNativeSocket s) {
  return static_cast<int>(s);
}
}  // namespace

void tarvSocketTraits::close(type value) {
  tarvFdTraits::close(fd(value));
}

tarvResult<tarvSocket> tarvSocket::duplicate() const {
  const int copy = ::fcntl(fd(native()), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return tarvFail(tarvSysError("duplicate socket"));
  return tarvSocket(copy);
}

tarvStatus tarvSocket::shutdownWrite() const {
  if (::shutdown(fd(native()), SHUT_WR) != 0) return tarvFail(tarvSysError("shutdown"));
  return {};
}

void tarvSocket::interrupt() const {
  // Shutting the socket down (unlike closing one descriptor) acts on the connection itself,
  // so it wakes poll, recv and send on every descriptor that shares it.
  if (valid()) ::shutdown(fd(native()), SHUT_RDWR);
}

tarvStatus tarvSocket::setNonBlocking(bool on) const {
  const int flags = ::fcntl(fd(native()), F_GETFL);
  if (flags < 0) return tarvFail(tarvSysError("fcntl"));
  const int want = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (want != flags && ::fcntl(fd(native()), F_SETFL, want) != 0) {
    return tarvFail(tarvSysError("fcntl"));
  }
  return {};
}

tarvResult<std::size_t> tarvSocket::read(std::span<char> buffer) const {
  for (;;) {
    const ssize_t n = ::recv(fd(native()), buffer.data(), buffer.size(), 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return tarvFail(tarvEofError());
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return std::size_t{0};  // EWOULDBLOCK is the same value here
    return tarvFail(tarvSysError("read"));
  }
}

tarvResult<std::size_t> tarvSocket::write(std::span<const char> data) const {
  for (;;) {
    // MSG_NOSIGNAL: a peer that went away is an error here, not a process-wide SIGPIPE.
    const ssize_t n = ::send(fd(native()), data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return std::size_t{0};  // EWOULDBLOCK is the same value here
    return tarvFail(tarvSysError("write"));
  }
}

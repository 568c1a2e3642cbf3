#include "platform/process_hold.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/pidfd.h"

tarvResult<std::shared_ptr<tarvProcessHold>> tarvHoldProcess(int pid) {
  int fd = tarvPidfdOpen(pid_t(pid));
  if (fd < 0) return tarvFail("pidfd_open " + std::to_string(pid) + ": " + std::strerror(errno));
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return std::make_shared<tarvProcessHold>(fd);
}

bool tarvProcessHold::alive() {
  std::lock_guard lock(mu_);
  if (handle_ == kNoHandle) return false;
  return !tarvPidfdWait(int(handle_), 0);
}

void tarvProcessHold::release() {
  std::lock_guard lock(mu_);
  if (handle_ == kNoHandle) return;
  ::close(int(handle_));
  handle_ = kNoHandle;
}

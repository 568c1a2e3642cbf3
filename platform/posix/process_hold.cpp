/*
 * Holds a process through a pidfd opened from its number, and answers from that descriptor whether
 * it still runs, even if the number is reused later.
 */
#include "platform/process_hold.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/pidfd.h"

tarvResult<std::shared_ptr<tarvProcessHold>> tarvHoldProcess(int pid) {
  tarvUniqueFd fd = tarvPidfdOpen(pid_t(pid));
  if (!fd) return tarvFail("pidfd_open " + std::to_string(pid) + ": " + std::strerror(errno));
  return std::make_shared<tarvProcessHold>(tarvOwnedHandle(fd.release()));
}

bool tarvProcessHold::alive() {
  std::lock_guard lock(mu_);
  if (!handle_) return false;
  return !tarvPidfdWait(int(handle_.get()), 0);
}

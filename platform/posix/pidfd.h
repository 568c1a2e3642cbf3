#pragma once
// Process file descriptors (Linux 5.4+), called through syscall() so any glibc will do.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>

#include "platform/posix/unique_fd.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

// A descriptor naming the process, close-on-exec (pidfd_open sets that itself); empty with errno
// set when the system refuses.
inline tarvUniqueFd tarvPidfdOpen(pid_t pid) {
  return tarvUniqueFd(int(::syscall(SYS_pidfd_open, pid, 0)));
}

inline int tarvPidfdKill(int pidfd) {
  return int(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
}

// Waits on a pidfd up to `ms` milliseconds (-1: forever); true once the process has ended.
bool tarvPidfdWait(int pidfd, long long ms);

#pragma once
// Counts one process's waits for readiness (poll, ppoll, select, pselect6 and the epoll waits)
// through the kernel's syscall tracepoints, without slowing it as strace would. Linux only, as
// root; one thread.

#include <optional>
#include <vector>

#include "platform/posix/unique_fd.h"

class tarvBenchWaitCounter {
 public:
  // Starts counting in every thread `pid` has now and in those they start later. Check ok():
  // without tracefs or the right to trace it counts nothing.
  explicit tarvBenchWaitCounter(int pid);

  [[nodiscard]] bool ok() const { return !events_.empty(); }
  // The waits counted so far; nothing when not ok() or a counter cannot be read.
  [[nodiscard]] std::optional<double> count() const;

 private:
  std::vector<tarvUniqueFd> events_;
};

/*
 * Switches the calling thread's network namespace for a scope and back. Entry is tried only when
 * both handles opened, since without the former one there would be no way to return.
 */
#include "bench/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>

tarvBenchNetns::tarvBenchNetns(const std::string& name) {
  former_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (former_ >= 0 && target >= 0) entered_ = ::setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) ::close(target);
}

tarvBenchNetns::~tarvBenchNetns() {
  if (entered_ && ::setns(former_, CLONE_NEWNET) != 0) {
    // Measuring on in the wrong namespace would only mislead.
    std::perror("setns back");
    ::_exit(1);
  }
  if (former_ >= 0) ::close(former_);
}

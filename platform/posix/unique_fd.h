#pragma once
// An owned file descriptor for the POSIX backends.

#include <unistd.h>

#include "base/unique_handle.h"

struct tarvFdTraits {
  using type = int;
  static constexpr int invalid = -1;
  static void close(int fd) { ::close(fd); }
};

// Owns one descriptor; movable, one thread at a time.
using tarvUniqueFd = tarvUniqueHandle<tarvFdTraits>;

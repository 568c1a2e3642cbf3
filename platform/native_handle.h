#pragma once
// The kernel handle that public platform types own: a HANDLE on Windows, a file descriptor on
// POSIX, kept as an integer so that headers need no system header.

#include <cstdint>

#include "base/unique_handle.h"

using tarvNativeHandle = std::intptr_t;

// -1 owns nothing on both targets (a Windows call that fails returns null, which the backends
// never store).
struct tarvNativeHandleTraits {
  using type = tarvNativeHandle;
  static constexpr type invalid = -1;
  // The backend's close: CloseHandle, or close(2).
  static void close(type value);
};

// Owns one kernel handle; movable, one thread at a time.
using tarvOwnedHandle = tarvUniqueHandle<tarvNativeHandleTraits>;

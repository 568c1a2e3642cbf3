#pragma once
// An owned kernel handle for the Windows backends.

#include <windows.h>

#include "base/unique_handle.h"

// Creating calls that fail with INVALID_HANDLE_VALUE rather than null go through
// tarvOrNullHandle first.
struct tarvKernelHandleTraits {
  using type = HANDLE;
  static constexpr HANDLE invalid = nullptr;
  static void close(HANDLE h) { CloseHandle(h); }
};

// Owns one kernel handle; movable, one thread at a time.
using tarvKernelHandle = tarvUniqueHandle<tarvKernelHandleTraits>;

inline HANDLE tarvOrNullHandle(HANDLE h) {
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

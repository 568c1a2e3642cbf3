/*
 * Closes a platform-neutral handle value by casting it back to HANDLE.
 */
#include "platform/native_handle.h"

#include "platform/win32/kernel_handle.h"

void tarvNativeHandleTraits::close(type value) {
  tarvKernelHandleTraits::close(reinterpret_cast<HANDLE>(value));
}

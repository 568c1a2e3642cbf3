/*
 * Narrows the handle value to int and closes it as a file descriptor.
 */
#include "platform/native_handle.h"

#include "platform/posix/unique_fd.h"

void tarvNativeHandleTraits::close(type value) {
  tarvFdTraits::close(static_cast<int>(value));
}

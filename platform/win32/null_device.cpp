/*
 * Names Windows' null device, which discards writes and reads as empty.
 */
#include "platform/null_device.h"

const char* tarvNullDevice() {
  return "NUL";
}

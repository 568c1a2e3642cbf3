/*
 * Turns a time point into local calendar fields, to whole seconds.
 */
#include "platform/local_time.h"

#include <chrono>

std::tm tarvLocalParts(tarvTime t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  std::tm parts{};
  localtime_s(&parts, &seconds);
  return parts;
}

/*
 * Formats an instant as local-time text by passing its broken-down parts to strftime with a fixed
 * pattern.
 */
#include "platform/local_time.h"

namespace {
std::string format(const char* pattern, tarvTime t) {
  const std::tm p = tarvLocalParts(t);
  // A new pattern's result must fit here with its NUL, or strftime leaves the contents
  // unspecified. The longest now takes 19 characters for a four-digit year.
  char buf[64];
  std::strftime(buf, sizeof buf, pattern, &p);
  return buf;
}
}  // namespace

std::string tarvFormatLogTime(tarvTime t) {
  return format("%Y-%m-%d %H:%M:%S", t);
}
std::string tarvFormatDateTime(tarvTime t) {
  return format("%H:%M %d.%m.%Y", t);
}
std::string tarvFormatClock(tarvTime t) {
  return format("%H:%M", t);
}

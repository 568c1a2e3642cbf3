/*
 * Checks the fixed shape, then reads six numbers by position, then checks their ranges, and last
 * whether the clock can hold the result. The length test has to stay first: the reads after it
 * index the text without a bounds check.
 */
#include "base/time_format.h"

#include <chrono>

namespace {
// Reads exactly n ASCII digits from s[at], so "05" gives 5 and a sign or blank fails. The caller
// guarantees that at + n stays within s; on false, out may hold a partial value.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}
}  // namespace

std::optional<tarvTime> tarvParseUtc(std::string_view s) {
  // 0123456789012345678 9
  // YYYY-MM-DDThh:mm:ssZ
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || s[19] != 'Z') {
    return std::nullopt;
  }
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || !digits(s, 5, 2, month) || !digits(s, 8, 2, day) ||
      !digits(s, 11, 2, hour) || !digits(s, 14, 2, minute) || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  // Counted in seconds first: the clock's own ticks end in 2262 and must not overflow.
  const std::chrono::seconds since = std::chrono::sys_days(date).time_since_epoch() +
                                     std::chrono::hours(hour) + std::chrono::minutes(minute) +
                                     std::chrono::seconds(second);
  // Rounded inward, the minimum up and the maximum down, so a whole second between the two
  // converts to the clock's ticks without overflow.
  const auto first = std::chrono::ceil<std::chrono::seconds>(tarvTime::min().time_since_epoch());
  const auto last = std::chrono::floor<std::chrono::seconds>(tarvTime::max().time_since_epoch());
  if (since < first || since > last) return std::nullopt;
  return tarvTime(std::chrono::duration_cast<tarvTime::duration>(since));
}

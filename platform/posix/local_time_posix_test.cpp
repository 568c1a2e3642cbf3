/*
 * Checks the three local-time formats against one fixed instant. TZ is set to UTC, and tzset makes
 * the C library take it up, so the expected texts hold on any computer.
 */
#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/time_format.h"

TEST(LocalTimePosix, FormatsInTheZoneOfTheComputer) {
  ASSERT_EQ(setenv("TZ", "UTC", 1), 0);
  tzset();
  const tarvTime t = *tarvParseUtc("2026-03-07T05:04:09Z");
  EXPECT_EQ(tarvFormatLogTime(t), "2026-03-07 05:04:09");
  EXPECT_EQ(tarvFormatDateTime(t), "05:04 07.03.2026");
  EXPECT_EQ(tarvFormatClock(t), "05:04");
}

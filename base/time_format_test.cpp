/*
 * Pins the parser's strictness with a few texts that must parse and a table of texts that must
 * give nothing.
 */
#include "base/time_format.h"

#include <gtest/gtest.h>

TEST(TimeFormat, ParsesStrictUtc) {
  auto t = tarvParseUtc("2026-02-28T23:59:59Z");
  ASSERT_TRUE(t);
  // The last second of day 20513 counted from 1970-01-01: 20513 * 86400 - 1 = 1772323199, just
  // before 1 March 2026.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count(),
            1772323199);
  EXPECT_TRUE(tarvParseUtc("2024-02-29T00:00:00Z"));
  EXPECT_TRUE(tarvParseUtc("2262-04-11T00:00:00Z"));  // the last day the clock's ticks reach
  for (const char* bad : {"2026-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-01-01T24:00:00Z",
                          "2026-01-01T00:60:00Z", "2026-01-01T00:00:60Z", "2026-01-01 00:00:00Z",
                          "2026-01-01T00:00:00", "2026-01-01T00:00:00+00:00", "26-01-01T00:00:00Z",
                          "2026-1-01T00:00:00Z", "2026-01-01T00:00:0aZ", "",
                          // Past what the clock can hold: refused, never wrapped around.
                          "2262-04-12T00:00:00Z", "9999-12-31T23:59:59Z", "1677-01-01T00:00:00Z",
                          "0000-01-01T00:00:00Z"}) {
    EXPECT_FALSE(tarvParseUtc(bad)) << bad;
  }
}

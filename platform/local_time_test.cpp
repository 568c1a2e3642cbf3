#include "platform/local_time.h"

#include <gtest/gtest.h>

#include "base/time_format.h"

// The shape in any time zone; the figures themselves are checked where the zone can be set.
TEST(LocalTime, FormatsHaveTheirShapeInAnyZone) {
  const tarvTime t = *tarvParseUtc("2026-03-07T05:04:09Z");
  const std::string log = tarvFormatLogTime(t);
  ASSERT_EQ(log.size(), 19u);
  EXPECT_EQ(log.substr(14), "04:09");
  const std::string when = tarvFormatDateTime(t);
  EXPECT_EQ(when.size(), 16u);
  EXPECT_EQ(when.substr(2, 4), ":04 ");
  EXPECT_EQ(tarvFormatClock(t).size(), 5u);
}

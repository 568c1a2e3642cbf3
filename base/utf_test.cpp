/*
 * Checks conversion both ways, then stepping and cutting on one mixed text.
 */
#include "base/utf.h"

#include <gtest/gtest.h>

TEST(Utf, RoundTripsCyrillicAndAstralAndReplacesInvalid) {
  const std::string text = "Прицел — ok \xF0\x9F\x94\xAD";
  const std::u16string wide = tarvUtf8To16(text);
  // Six Cyrillic letters, three spaces, the dash and "ok" take one unit each, 12 in all; the last
  // character takes two.
  EXPECT_EQ(wide.size(), 14u);
  EXPECT_EQ(tarvUtf16To8(wide), text);
  EXPECT_EQ(tarvUtf8To16("a\xC0\xAF"
                         "b"),
            u"a\uFFFD"
            "b");
  EXPECT_EQ(tarvUtf8To16("\xED\xA0\x80"), u"\uFFFD");
  EXPECT_EQ(tarvUtf16To8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Utf, StepsOverCodePointsAndCutsBetweenThem) {
  // Characters start at bytes 0, 1, 3 and 6; the stray 0x80 is byte 10.
  const std::string text = "aж\xE2\x82\xAC\xF0\x9F\x94\xAD\x80";
  std::size_t i = 0;
  EXPECT_EQ(tarvNextUtf8(text, i), U'a');
  EXPECT_EQ(tarvNextUtf8(text, i), U'ж');
  EXPECT_EQ(tarvNextUtf8(text, i), U'€');
  EXPECT_EQ(tarvNextUtf8(text, i), U'\U0001F52D');
  EXPECT_EQ(i, 10u);
  EXPECT_EQ(tarvNextUtf8(text, i), std::nullopt);
  EXPECT_EQ(i, 11u);
  std::size_t j = 0;
  EXPECT_EQ(tarvNextUtf8("\xE2\x82z", j), std::nullopt);  // cut short: one byte at a time
  EXPECT_EQ(j, 1u);

  // Limit 9 steps back to the lead at 6; limit 10 meets four continuation bytes, 10 down to 7, and
  // stays at 10.
  const struct {
    std::size_t limit;
    std::size_t cut;
  } cuts[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3},   {4, 3},   {5, 3},
              {6, 6}, {7, 6}, {9, 6}, {10, 10}, {11, 11}, {50, 11}};
  for (const auto& c : cuts) EXPECT_EQ(tarvUtf8Cut(text, c.limit), c.cut) << c.limit;
}

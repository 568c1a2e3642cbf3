#include "base/utf.h"

#include <gtest/gtest.h>

TEST(Utf, RoundTripsCyrillicAndAstralAndReplacesInvalid) {
  const std::string text = "Прицел — ok \xF0\x9F\x94\xAD";
  const std::u16string wide = tarvUtf8To16(text);
  EXPECT_EQ(wide.size(), 14u);
  EXPECT_EQ(tarvUtf16To8(wide), text);
  EXPECT_EQ(tarvUtf8To16("a\xC0\xAF"
                         "b"),
            u"a\uFFFD"
            "b");
  EXPECT_EQ(tarvUtf8To16("\xED\xA0\x80"), u"\uFFFD");
  EXPECT_EQ(tarvUtf16To8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

#include "front/text.h"

#include <gtest/gtest.h>

namespace {

struct CleanCase {
  const char* name;
  std::string in;
  std::string multiline;
  std::string singleLine;
};

class CleanTextTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanTextTest, MultilineAndSingleLine) {
  const CleanCase& c = GetParam();
  EXPECT_EQ(tarvCleanText(c.in, true), c.multiline);
  EXPECT_EQ(tarvCleanText(c.in, false), c.singleLine);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CleanTextTest,
    ::testing::Values(CleanCase{"mixed", "a\r\nb\tc\rd",
                                "a\r\nb\tc"
                                "d",
                                "a b c"
                                "d"},
                      CleanCase{"lone_lf", "x\ny", "x\r\ny", "x y"},
                      CleanCase{"trailing_lf", "x\n", "x\r\n", "x "},
                      CleanCase{"bel_and_del",
                                "a\x07"
                                "b\x7f"
                                "c",
                                "abc", "abc"},
                      CleanCase{"nul_and_escape", std::string("a\0b\x1b", 4), "ab", "ab"},
                      CleanCase{"cyrillic", "Запуск ADB", "Запуск ADB", "Запуск ADB"},
                      CleanCase{"invalid_byte",
                                "a\xff"
                                "b",
                                "a\xef\xbf\xbd"
                                "b",
                                "a\xef\xbf\xbd"
                                "b"},
                      CleanCase{"cr_cr_lf", "a\r\r\nb", "a\r\nb", "a b"},
                      CleanCase{"empty", "", "", ""}),
    [](const ::testing::TestParamInfo<CleanCase>& info) { return info.param.name; });

TEST(Utf16Test, TextBecomesZeroTerminatedUnits) {
  const tarvWideText t = tarvUTF16("Прицел");
  ASSERT_FALSE(t.none());
  EXPECT_EQ(std::u16string(t.ptr()), u"Прицел");
  EXPECT_EQ(t.ptr()[6], u'\0');
}

TEST(Utf16Test, TextWithNulIsNone) {
  const tarvWideText t = tarvUTF16(std::string("a\0b", 3));
  EXPECT_TRUE(t.none());
  EXPECT_EQ(t.ptr(), nullptr);
}

TEST(Utf16Test, BytesKeepTheTerminator) {
  EXPECT_EQ(tarvUTF16Bytes("*.cfg"), std::u16string(u"*.cfg\0", 6));
}

}  // namespace

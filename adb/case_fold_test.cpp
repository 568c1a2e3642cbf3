#include "adb/case_fold.h"

#include <gtest/gtest.h>

namespace {

TEST(CaseFold, Runes) {
  EXPECT_EQ(tarvFoldRune(U'A'), U'a');
  EXPECT_EQ(tarvFoldRune(U'a'), U'a');
  EXPECT_EQ(tarvFoldRune(U'7'), U'7');
  EXPECT_EQ(tarvFoldRune(U'Ж'), U'ж');
  EXPECT_EQ(tarvFoldRune(U'\u212A'), U'k');       // KELVIN SIGN (status C)
  EXPECT_EQ(tarvFoldRune(U'\u1E9E'), U'\u00DF');  // CAPITAL SHARP S (status S)
  EXPECT_EQ(tarvFoldRune(U'\u00DF'), U'\u00DF');  // only a full folding (status F) exists
  EXPECT_EQ(tarvFoldRune(U'\u0130'), U'\u0130');  // only F and T foldings exist
  EXPECT_EQ(tarvFoldRune(U'\U00010400'), U'\U00010428');
}

struct EqualCase {
  const char* a;
  const char* b;
  bool equal;
};

TEST(CaseFold, EqualFold) {
  const EqualCase cases[] = {
      {"abc", "ABC", true},
      {"ABC123", "abc123", true},
      {"emulator-5554", "EMULATOR-5554", true},
      {"ПРИЦЕЛ", "прицел", true},
      {"\u212A", "k", true},
      {"ǅ", "ǆ", true},
      {"abc", "abd", false},
      {"abc", "abcd", false},
      {"", "", true},
      {"", "a", false},
      {"straße", "STRASSE", false},  // simple folding does not expand ß
      {"\xff", "\xfe", false},
      {"\xff", "\xff", true},
      {"\xc3", "\xc3\xa4", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarvEqualFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(tarvEqualFold(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

}  // namespace

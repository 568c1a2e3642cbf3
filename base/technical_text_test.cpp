/*
 * Checks the escaping, the length limit and the splitting into lines against exact expected
 * strings, mostly at the edges: invalid bytes, a line of exactly the limit, empty text and line
 * feeds at the end.
 */
#include "base/technical_text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf.h"

namespace {

TEST(TechnicalText, EscapesWhatCouldMakeOrHideALine) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"getprop ro.product.model", "getprop ro.product.model"},
      {"Прицел 🔭 ok", "Прицел 🔭 ok"},
      {"a\nb\r\x7f\x1b[2J", "a\\x0ab\\x0d\\x7f\\x1b[2J"},
      {"a\u2028b\u2029c\u0085d", "a\\u2028b\\u2029c\\u0085d"},  // line breaks of Unicode
      {"\u202e\u202a\u2066\u2069\u200e\u200f\u061c",
       "\\u202e\\u202a\\u2066\\u2069\\u200e\\u200f\\u061c"},
      {"x\u200b\u200c\u200d\u2060\ufeffy", "x\\u200b\\u200c\\u200d\\u2060\\ufeffy"},
      // Invalid UTF-8, byte by byte: a stray continuation, an overlong slash, a surrogate, a
      // sequence cut short; a real U+FFFD stays as it is.
      {"a\x80"
       "b\xC0\xAF"
       "c\xED\xA0\x80"
       "d\xE2\x82",
       "a\\x80b\\xc0\\xafc\\xed\\xa0\\x80d\\xe2\\x82"},
      {"\uFFFD", "\uFFFD"},
  };
  // The input is printed on a failure, since the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(tarvEscapeLine(c.in), c.out) << c.in;
}

TEST(TechnicalText, ALongLineIsCutToFitTheWindow) {
  // Exactly at the limit nothing is cut and no note is added; one character more would bring both.
  const std::string exact(kTarvTechnicalLineLimit, 'a');
  EXPECT_EQ(tarvEscapeLine(exact), exact);
  const std::string flood(260000, 'a');
  EXPECT_EQ(tarvEscapeLine(flood), exact + "… (обрезано; всего байт: 260000)");
  // Escapes count as what they show, and the cut keeps them and the characters whole.
  const std::string controls(200000, '\x01');
  const std::string cut = tarvEscapeLine(controls);
  // Each \x01 shows as four characters, so 75 of them fill the 300 exactly and the note starts
  // right after.
  EXPECT_EQ(cut.find("… ("), kTarvTechnicalLineLimit / 4 * 4);
  EXPECT_EQ(cut.substr(0, 8), "\\x01\\x01");
  std::string letters;
  for (int i = 0; i < 400; ++i) letters += "я";
  const std::string cyrillic = tarvEscapeLine(letters);
  // The limit counts characters and the note counts bytes: "я" takes two bytes in UTF-8, so 300
  // letters are 600 bytes of the 800.
  EXPECT_EQ(cyrillic,
            letters.substr(0, 2 * kTarvTechnicalLineLimit) + "… (обрезано; всего байт: 800)");
}

TEST(TechnicalText, EveryLineIsIndentedAndTheirNumberBounded) {
  // A single technical line never splits; its line feed is escaped instead.
  EXPECT_EQ(tarvTechnicalLine("a\nb"), "   a\\x0ab");
  // The CR goes with its LF, the final LF opens no third line, and the line dressed up with a date
  // is still indented.
  EXPECT_EQ(tarvTechnicalText("Permission denied\r\n2027-01-01 12:00:00 Доступ закрыт\n"),
            "   Permission denied\n   2027-01-01 12:00:00 Доступ закрыт");
  EXPECT_EQ(tarvTechnicalText(""), "   ");
  EXPECT_EQ(tarvTechnicalText("a\n\nb"), "   a\n   \n   b");
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "line\n";
  const std::string shown = tarvTechnicalText(many + "end");
  std::string expected;
  // The LF after the last of these lines is the one that comes before the counting line.
  for (std::size_t i = 0; i < kTarvTechnicalTextLines; ++i) expected += "   line\n";
  EXPECT_EQ(shown, expected + "   … (строк не показано: " +
                       std::to_string(1001 - kTarvTechnicalTextLines) + ")");
}

}  // namespace

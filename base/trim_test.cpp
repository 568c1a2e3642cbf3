/*
 * Compares tarvTrim with expected results, including a text of white space alone and inner line
 * ends that must stay.
 */
#include "base/trim.h"

#include <gtest/gtest.h>

TEST(Trim, CutsWhiteSpaceAtBothEndsOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},           {" \t\r\n\v\f", ""},      {"a", "a"},
      {"  a b  ", "a b"}, {"\r\nline\r\n", "line"}, {"x\n\ny", "x\n\ny"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tarvTrim(in), want) << in;
}

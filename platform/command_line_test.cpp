/*
 * Compares the Windows command line built from a program path and arguments with exact expected
 * strings, then tries inputs that must give no line at all.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace {

struct QuoteCase {
  std::vector<std::string> args;
  const char* want;
};

TEST(WindowsCommandLine, QuotesLikeTheRuntimeParses) {
  const QuoteCase cases[] = {
      {{}, R"("C:\p\adb.exe")"},
      {{"-P", "15037", "nodaemon", "server"}, R"("C:\p\adb.exe" -P 15037 nodaemon server)"},
      {{""}, R"("C:\p\adb.exe" "")"},
      {{"a b"}, R"("C:\p\adb.exe" "a b")"},
      {{"tab\there"}, "\"C:\\p\\adb.exe\" \"tab\there\""},
      {{R"(say "hi")"}, R"("C:\p\adb.exe" "say \"hi\"")"},
      {{R"(C:\dir\)"}, R"("C:\p\adb.exe" C:\dir\)"},
      {{R"(C:\my dir\)"}, R"("C:\p\adb.exe" "C:\my dir\\")"},
      {{R"(a\\"b)"}, R"("C:\p\adb.exe" "a\\\\\"b")"},
      {{"кириллица"}, "\"C:\\p\\adb.exe\" кириллица"},
  };
  for (const auto& c : cases) {
    auto line = tarvWindowsCommandLine(R"(C:\p\adb.exe)", c.args);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, c.want);
  }
}

TEST(WindowsCommandLine, RefusesWhatCannotBePassed) {
  EXPECT_FALSE(tarvWindowsCommandLine(R"(C:\a"b\adb.exe)", {}).has_value());
  EXPECT_FALSE(tarvWindowsCommandLine("", {}).has_value());
  // The length 3 keeps the NUL inside the text; without it the string would end after "a" and be
  // accepted.
  EXPECT_FALSE(tarvWindowsCommandLine("adb.exe", {std::string("a\0b", 3)}).has_value());
}

}  // namespace

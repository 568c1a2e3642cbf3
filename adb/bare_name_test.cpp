#include "adb/bare_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BareNameTest, FollowsWindowsPathRules) {
  struct Case {
    std::string name;
    bool bare;
  };
  const Case cases[] = {
      {"adb.exe", true},
      {"AdbWinApi.dll", true},
      {"adb", true},
      {"...", true},
      {"name with blanks.txt", true},
      {"файл.dll", true},
      {"1:x", true},  // only a letter makes a drive
      {"", false},
      {"sub\\adb.exe", false},
      {"sub/adb.exe", false},
      {"\\adb.exe", false},
      {"adb.exe/", false},
      {"C:adb.exe", false},
      {"c:", false},
      {"\\\\server\\share\\adb.exe", false},
      {"..", false},
      {".", false},
      {std::string("adb\0.exe", 8), false},
  };
  for (const Case& c : cases) EXPECT_EQ(tarvIsBareName(c.name), c.bare) << "\"" << c.name << "\"";
}

}  // namespace

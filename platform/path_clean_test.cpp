#include "platform/path_clean.h"

#include <gtest/gtest.h>

namespace {

struct CleanCase {
  const char* in;
  const char* want;
};

TEST(PathClean, WindowsRules) {
  const CleanCase cases[] = {
      {"", "."},
      {".", "."},
      {"a", "a"},
      {"a/b", "a\\b"},
      {"a\\\\b\\", "a\\b"},
      {"a\\.\\b\\.", "a\\b"},
      {"a\\b\\..\\c", "a\\c"},
      {"..\\a", "..\\a"},
      {"a\\..\\..\\b", "..\\b"},
      {"\\..\\a", "\\a"},
      {"C:\\Users\\me\\AppData\\Local\\Tarvel\\service\\platform-tools\\adb.exe",
       "C:\\Users\\me\\AppData\\Local\\Tarvel\\service\\platform-tools\\adb.exe"},
      {"C:/Users//me/./x/../adb.exe", "C:\\Users\\me\\adb.exe"},
      {"C:\\..\\adb.exe", "C:\\adb.exe"},
      {"C:", "C:."},
      {"C:adb.exe", "C:adb.exe"},
      {"C:\\", "C:\\"},
      {"\\\\host\\share\\a\\..\\b", "\\\\host\\share\\b"},
      {"//host/share/", "\\\\host\\share\\"},
      {"/tmp/x/platform-tools/adb", "\\tmp\\x\\platform-tools\\adb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarvCleanWindowsPath(c.in), c.want) << "input: " << c.in;
  }
}

}  // namespace

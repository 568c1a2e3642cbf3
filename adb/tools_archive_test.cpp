#include "adb/tools_archive.h"

#include <gtest/gtest.h>

namespace {

TEST(ZipEntryTest, RegularFilesByTheSystemThatMadeThem) {
  constexpr std::uint8_t kDos = 0, kUnix = 3, kNtfs = 10, kVfat = 14, kMac = 19, kAmiga = 1;
  struct Case {
    std::uint8_t madeBy;
    std::uint32_t attributes;
    const char* name;
    bool regular;
  };
  const Case cases[] = {
      {kUnix, 0100755u << 16, "platform-tools/adb.exe", true},
      {kUnix, 0100644u << 16, "platform-tools/AdbWinApi.dll", true},
      {kUnix, 0, "platform-tools/adb.exe", true},  // no type written: a plain file
      {kMac, 0100644u << 16, "platform-tools/adb.exe", true},
      {kUnix, (0040755u << 16) | 0x10, "platform-tools/adb.exe", false},
      {kUnix, 0120777u << 16, "platform-tools/adb.exe", false},
      {kMac, 0120777u << 16, "platform-tools/adb.exe", false},
      {kUnix, 0010644u << 16, "platform-tools/adb.exe", false},  // named pipe
      {kUnix, 0020644u << 16, "platform-tools/adb.exe", false},  // character device
      {kUnix, 0060644u << 16, "platform-tools/adb.exe", false},  // block device
      {kUnix, 0140644u << 16, "platform-tools/adb.exe", false},  // socket
      {kDos, 0x20, "platform-tools/adb.exe", true},
      {kDos, 0x10, "platform-tools/adb.exe", false},
      {kNtfs, 0x10, "platform-tools/adb.exe", false},
      {kVfat, 0x10, "platform-tools/adb.exe", false},
      {kNtfs, 0x01, "platform-tools/adb.exe", true},  // read-only is still a file
      {kDos, 0, "platform-tools/", false},            // a name ending in "/" is a folder
      {kUnix, 0100644u << 16, "platform-tools/adb.exe/", false},
      {kAmiga, 0xFFFFFFFFu, "platform-tools/adb.exe", true},  // attributes we cannot read
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tarvZipEntryIsRegular(c.madeBy, c.attributes, c.name), c.regular)
        << int(c.madeBy) << " " << std::oct << c.attributes << " " << c.name;
  }
}

}  // namespace

#pragma once
// The pinned platform-tools download, as the built-in configuration gives it.

#include <cstdint>
#include <map>
#include <string>

struct tarvPlatformPin {
  std::string URL;
  std::string SHA256;                          // the archive's digest, 64 lower-case hex digits
  std::map<std::string, std::string> Files;    // bare file name -> digest of its content
  std::uint64_t Size = 0;                      // the archive's length in bytes; 0: not pinned
  std::map<std::string, std::uint64_t> Sizes;  // bare file name -> its length; absent: not pinned
};

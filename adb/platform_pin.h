#pragma once
// The pinned platform-tools download, as the built-in configuration gives it.

#include <map>
#include <string>

struct tarvPlatformPin {
  std::string URL;
  std::string SHA256;                         // the archive's digest, 64 lower-case hex digits
  std::map<std::string, std::string> Files;   // bare file name -> digest of its content
};

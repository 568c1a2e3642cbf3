#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <string>

// The wide call: the narrow one reads the path in the ANSI code page.
tarvResult<tarvFilePtr> tarvOpenFile(const std::filesystem::path& path, const char* mode) {
  const std::wstring wideMode(mode, mode + std::strlen(mode));
  std::FILE* f = _wfopen(path.c_str(), wideMode.c_str());
  if (!f) return tarvFail("open " + tarvPathText(path) + ": " + std::strerror(errno));
  return tarvFilePtr(f);
}

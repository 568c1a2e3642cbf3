#include "platform/file.h"

#include <cerrno>
#include <cstring>


std::filesystem::path tarvPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string tarvPathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

tarvResult<tarvFilePtr> tarvOpenFile(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  std::wstring wideMode(mode, mode + std::strlen(mode));
  std::FILE* f = _wfopen(path.c_str(), wideMode.c_str());
#else
  std::FILE* f = std::fopen(path.c_str(), mode);
#endif
  if (!f) return tarvFail("open " + tarvPathText(path) + ": " + std::strerror(errno));
  return tarvFilePtr(f);
}

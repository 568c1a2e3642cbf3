/*
 * Opens a C stream and turns a failed fopen into an error with the path and errno's text.
 */
#include "platform/file.h"

#include <cerrno>
#include <cstring>

tarvResult<tarvFilePtr> tarvOpenFile(const std::filesystem::path& path, const char* mode) {
  std::FILE* f = std::fopen(path.c_str(), mode);
  if (!f) return tarvFail("open " + tarvPathText(path) + ": " + std::strerror(errno));
  return tarvFilePtr(f);
}

/*
 * Converts between UTF-8 text and paths through char8_t, which std::filesystem takes as UTF-8
 * whatever the narrow encoding.
 */
#include "platform/file.h"

std::filesystem::path tarvPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string tarvPathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

#include "platform/path_clean.h"

#include <vector>

namespace {

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Length of the volume at the start: "C:" or "\\host\share" (the latter only when both parts are
// present, as Windows requires).
std::size_t volumeLength(std::string_view path) {
  if (path.size() >= 2 && isLetter(path[0]) && path[1] == ':') return 2;
  if (path.size() >= 5 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
    std::size_t i = 3;
    while (i < path.size() && !isSeparator(path[i])) ++i;
    if (i + 1 < path.size() && !isSeparator(path[i + 1])) {
      ++i;
      while (i < path.size() && !isSeparator(path[i])) ++i;
      return i;
    }
  }
  return 0;
}

}  // namespace

std::string tarvCleanWindowsPath(std::string_view path) {
  const std::size_t volLen = volumeLength(path);
  std::string volume(path.substr(0, volLen));
  for (char& c : volume) {
    if (c == '/') c = '\\';
  }
  std::string_view rest = path.substr(volLen);
  const bool rooted = !rest.empty() && isSeparator(rest.front());

  std::vector<std::string_view> elements;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !isSeparator(rest[i])) ++i;
    std::string_view element = rest.substr(start, i - start);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
      }
      continue;
    }
    elements.push_back(element);
  }

  std::string out = volume;
  if (rooted) out += '\\';
  for (std::size_t k = 0; k < elements.size(); ++k) {
    if (k > 0) out += '\\';
    out += elements[k];
  }
  if (!rooted && elements.empty()) out += '.';
  return out;
}

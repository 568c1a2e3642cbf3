#include "platform/path_clean.h"

#include <vector>

#include "base/utf.h"

namespace {

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// Length of the drive ("X:") at the start, 0 when there is none: Windows reads "X:" as a drive
// for any single UTF-16 unit X, not only a letter.
std::size_t driveLength(std::string_view path) {
  for (std::size_t n = 1; n <= 3 && n < path.size(); ++n) {
    if (path[n] != ':') continue;
    // ':' is never inside a UTF-8 sequence, so the first one after X decides.
    if (isSeparator(path[0]) || tarvUtf8To16(path.substr(0, n)).size() != 1) return 0;
    return n + 1;
  }
  return 0;
}

std::size_t runLength(std::string_view path, std::size_t from) {
  std::size_t i = from;
  while (i < path.size() && !isSeparator(path[i])) ++i;
  return i - from;
}

enum class Shape { drive, share, device, rootedOrRelative, asItStands, separatorsOnly };

struct Volume {
  Shape shape;
  std::size_t length;  // of the volume's text in the input
};

Volume volumeOf(std::string_view path) {
  if (path.starts_with("\\\\?\\") || path.starts_with("\\??\\")) return {Shape::asItStands, 0};
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    if (path.size() >= 4 && (path[2] == '.' || path[2] == '?') && isSeparator(path[3])) {
      return {Shape::device, 4};
    }
    const std::size_t host = runLength(path, 2);
    const std::size_t shareAt = 2 + host + 1;
    if (host > 0 && shareAt < path.size() && !isSeparator(path[shareAt])) {
      return {Shape::share, shareAt + runLength(path, shareAt)};
    }
    return {Shape::separatorsOnly, 0};
  }
  if (const std::size_t drive = driveLength(path); drive > 0) return {Shape::drive, drive};
  return {Shape::rootedOrRelative, 0};
}

std::string withBackslashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace

std::string tarvCleanWindowsPath(std::string_view path) {
  const Volume volume = volumeOf(path);
  if (volume.shape == Shape::asItStands) return std::string(path);
  if (volume.shape == Shape::separatorsOnly) return withBackslashes(path);

  std::string out = volume.shape == Shape::device ? std::string("\\\\.\\")
                                                  : withBackslashes(path.substr(0, volume.length));
  std::string_view rest = path.substr(volume.length);
  // A share and the device prefix have no relative form: their root is where the path starts.
  const bool rootedByVolume = volume.shape == Shape::share || volume.shape == Shape::device;
  const bool rooted = rootedByVolume || (!rest.empty() && isSeparator(rest.front()));

  std::vector<std::string_view> elements;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(rest[i])) ++i;
    const std::size_t start = i;
    i += runLength(rest, i);
    const std::string_view element = rest.substr(start, i - start);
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

  // A last element of dots and spaces alone is trimmed away by Windows: the path names the folder
  // before it, which then counts as followed by a separator.
  bool separatorAfterLast = !rest.empty() && isSeparator(rest.back());
  if (!separatorAfterLast && !elements.empty() && elements.back() != ".." &&
      elements.back().find_first_not_of(". ") == std::string_view::npos) {
    elements.pop_back();
    separatorAfterLast = true;
  }

  if (rooted && volume.shape != Shape::device) out += '\\';
  // Keep a "." where the text would otherwise start a drive or, rooted, "\??\" (which Windows
  // takes as a path of its own namespace).
  if (volume.shape == Shape::rootedOrRelative && !elements.empty() &&
      (rooted ? elements.front() == "??" : driveLength(elements.front()) > 0)) {
    out += ".\\";
  }
  for (std::size_t k = 0; k < elements.size(); ++k) {
    if (k > 0) out += '\\';
    out += elements[k];
  }
  // Windows trims trailing dots and spaces off the last element unless a separator follows it.
  if (!elements.empty() && elements.back() != ".." && separatorAfterLast &&
      (out.back() == '.' || out.back() == ' ')) {
    out += '\\';
  }
  if (!rooted && elements.empty()) out += '.';
  return out;
}

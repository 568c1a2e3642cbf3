#include "platform/path_clean.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf.h"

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

// Shapes whose plain cleaning would name another path.
TEST(PathClean, KeepsWhatTheVolumeMeans) {
  const CleanCase cases[] = {
      // A share is rooted: "\\host\share." would be another share.
      {"\\\\host\\share", "\\\\host\\share\\"},
      {"\\\\host\\share\\a\\..", "\\\\host\\share\\"},
      {"\\\\host\\share\\..\\..", "\\\\host\\share\\"},
      // An element that reads as a drive stays an element.
      {"CC\\..\\b:", ".\\b:"},
      {"a\\..\\b:\\c", ".\\b:\\c"},
      {".\\b:", ".\\b:"},
      {"a\\..\\\xC3\xA9:", ".\\\xC3\xA9:"},
      {"\\a\\..\\b:", "\\b:"},
      {"C:b:", "C:b:"},
      // Windows takes any one character before ":" as a drive.
      {"1:..\\a", "1:..\\a"},
      {"\xC3\xA9:\\a\\..", "\xC3\xA9:\\"},
      // Without a share name there is no volume to clean against.
      {"\\\\host", "\\\\host"},
      {"//host/", "\\\\host\\"},
      {"\\\\host\\\\share\\a\\..", "\\\\host\\\\share\\a\\.."},
      // The device prefix, however written, and paths passed on as they stand.
      {"//./COM1/x/..", "\\\\.\\COM1"},
      {"\\\\?/C:/a/../b", "\\\\.\\C:\\b"},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b"},
      {"\\??\\C:\\a\\..", "\\??\\C:\\a\\.."},
      {"/a/../?\?/b", "\\.\\??\\b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarvCleanWindowsPath(c.in), c.want) << "input: " << c.in;
  }
}

// Windows trims dots and spaces off the end of the last element, unless a separator follows.
TEST(PathClean, KeepsWhatTrailingDotsMean) {
  const CleanCase cases[] = {
      {"a..\\", "a..\\"},     {"a..\\b\\..\\", "a..\\"}, {"a. \\.\\", "a. \\"},
      {"a..\\b\\..", "a.."},  {"a..\\.", "a.."},         {"a\\ ", "a"},
      {"a..\\ ", "a..\\"},    {"a\\...", "a"},           {" ", "."},
      {"C:\\ \\", "C:\\ \\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarvCleanWindowsPath(c.in), c.want) << "input: " << c.in;
  }
}

// ---- What a path names, resolved as Windows resolves it, for the property below: the current
// drive is C:, its current folder C:\w\x; every other drive's is its root.

std::string backslashed(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == '\\') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

// `parts` as split() gives them: a path that ends in a separator ends in an empty part. Windows
// trims the last element's trailing dots and spaces unless a separator follows it; an element
// that a separator follows stands here as losing one trailing dot (both sides of a comparison
// are read alike, so any such rule shows whether cleaning kept each element's place).
std::string join(const std::string& root, const std::vector<std::string>& parts) {
  const bool endsWithSeparator = parts.size() > 1 && parts.back().empty();
  std::vector<std::string> kept;
  for (const auto& p : parts) {
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(p);
  }
  std::vector<std::string> read;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    std::string element = kept[i];
    if (i + 1 == kept.size() && !endsWithSeparator) {
      while (!element.empty() && (element.back() == '.' || element.back() == ' ')) {
        element.pop_back();
      }
    } else if (element.back() == '.') {
      element.pop_back();
    }
    if (!element.empty()) read.push_back(element);
  }
  std::string out = root;
  for (std::size_t i = 0; i < read.size(); ++i) out += (i > 0 ? "\\" : "") + read[i];
  return out;
}

// Length of "X:" at the start, X one UTF-16 unit; 0 when there is none.
std::size_t driveAt(std::string_view p) {
  const std::size_t colon = p.find(':', 1);
  if (colon == std::string_view::npos || colon > 3 || p[0] == '\\') return 0;
  return tarvUtf8To16(p.substr(0, colon)).size() == 1 ? colon + 1 : 0;
}

std::string resolved(std::string_view input) {
  if (input.starts_with("\\\\?\\") || input.starts_with("\\??\\"))
    return "as is:" + std::string(input);
  const std::string p = backslashed(input);
  if (p.starts_with("\\\\")) {
    if (p.size() >= 4 && (p[2] == '.' || p[2] == '?') && p[3] == '\\') {
      return join("\\\\.\\", split(p.substr(4)));
    }
    const auto parts = split(p.substr(2));
    if (parts.size() < 2 || parts[0].empty() || parts[1].empty()) return "as is:" + p;
    const std::size_t rest = 2 + parts[0].size() + 1 + parts[1].size();
    return join("\\\\" + parts[0] + "\\" + parts[1] + "\\", split(p.substr(rest)));
  }
  const std::vector<std::string> cwd = {"w", "x"};
  auto under = [](std::vector<std::string> base, const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  if (const std::size_t d = driveAt(p); d > 0) {
    const std::string drive = p.substr(0, d);
    const std::string rest = p.substr(d);
    if (rest.starts_with("\\")) return join(drive + "\\", split(rest));
    if (drive == "C:" || drive == "c:") return join("C:\\", under(cwd, split(rest)));
    return join(drive + "\\", split(rest));
  }
  if (p.starts_with("\\")) return join("C:\\", split(p));
  return join("C:\\", under(cwd, split(p)));
}

TEST(PathClean, NamesTheSamePathAndIsStable) {
  // Pieces that make every shape above: drives, shares, devices, dots and spaces, both
  // separators.
  const std::vector<std::string> pieces = {"a",  "b", "C", ":", ".", "..",
                                           "\\", "/", "?", "1", " ", "\xC3\xA9"};
  std::mt19937 random(15);
  std::uniform_int_distribution<std::size_t> length(0, 10);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int round = 0; round < 20000; ++round) {
    std::string path;
    for (std::size_t n = length(random); n > 0; --n) path += pieces[pick(random)];
    const std::string once = tarvCleanWindowsPath(path);
    ASSERT_EQ(tarvCleanWindowsPath(once), once) << "input: " << path;
    ASSERT_EQ(resolved(once), resolved(path)) << "input: " << path << "\ncleaned: " << once;
  }
}

}  // namespace

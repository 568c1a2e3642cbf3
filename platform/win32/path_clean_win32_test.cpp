// Cleaning against Windows' own reading of a path: GetFullPathNameW of the cleaned path is that
// of the original, over generated paths of every shape.

#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "platform/path_clean.h"
#include "platform/win32/wide.h"

namespace {

// Windows turns "/" into "\\" before anything else; Wine's reading of dots before a "/" differs
// from its reading before a "\\", so it is given "\\" throughout.
std::string fullPath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  const std::wstring wide = tarvWide(path);
  std::wstring out(32768, L'\0');
  const DWORD n =
      GetFullPathNameW(wide.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
  if (n == 0 || n >= out.size()) return "(none)";
  out.resize(std::wcslen(out.c_str()));
  // A trailing separator names the same folder; cleaning drops it below a root.
  while (out.size() > 3 && out.back() == L'\\') out.pop_back();
  return tarvNarrow(out);
}

TEST(PathCleanWindows, SameFullPathAsWindowsGives) {
  // "?" is left out: Windows spells a device path back with the "?" or "." it was given, while
  // cleaning writes every one "\\.\".
  const std::vector<std::string> pieces = {"a",  "b", "C", ":", ".",       "..",
                                           "\\", "/", "1", " ", "\xC3\xA9"};
  std::mt19937 random(15);
  std::uniform_int_distribution<std::size_t> length(0, 10);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int round = 0; round < 3000; ++round) {
    std::string path;
    for (std::size_t n = length(random); n > 0; --n) path += pieces[pick(random)];
    // Only what names a path at all ("" and " " do not) has a reading to keep.
    const std::string original = fullPath(path);
    if (original == "(none)") continue;
    const std::string cleaned = tarvCleanWindowsPath(path);
    ASSERT_EQ(fullPath(cleaned), original) << "input: " << path << "\ncleaned: " << cleaned;
  }
}

}  // namespace

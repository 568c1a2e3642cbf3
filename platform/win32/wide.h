#pragma once
// UTF-8 and the wide strings of the Windows interface (Windows backends only).

#include <string>
#include <string_view>

#include "base/utf.h"

[[nodiscard]] inline std::wstring tarvWide(std::string_view utf8) {
  std::u16string w = tarvUtf8To16(utf8);
  return std::wstring(w.begin(), w.end());
}

[[nodiscard]] inline std::string tarvNarrow(std::wstring_view wide) {
  return tarvUtf16To8(std::u16string(wide.begin(), wide.end()));
}

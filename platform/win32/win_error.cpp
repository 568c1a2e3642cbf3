#include "platform/win32/win_error.h"

#include <windows.h>

#include "base/unique_handle.h"
#include "base/utf.h"

namespace {
// The text FormatMessageW allocates.
struct LocalMemoryTraits {
  using type = wchar_t*;
  static constexpr wchar_t* invalid = nullptr;
  static void close(wchar_t* p) { LocalFree(p); }
};
}  // namespace

std::string tarvWinErrorText(unsigned long code, const wchar_t* module) {
  DWORD flags =
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  HMODULE source = nullptr;
  if (module != nullptr) {
    source = GetModuleHandleW(module);
    if (source != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(flags, source, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const tarvUniqueHandle<LocalMemoryTraits> owned(buffer);
  std::u16string text;
  if (length > 0 && buffer != nullptr) {
    text.assign(reinterpret_cast<const char16_t*>(buffer), length);
  }
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) {
    text.pop_back();
  }
  if (text.empty()) return "Windows error " + std::to_string(code);
  return tarvUtf16To8(text);
}

tarvError tarvWinError(std::string_view what, unsigned long code, const wchar_t* module) {
  std::string text(what);
  text += ": ";
  text += tarvWinErrorText(code, module);
  return tarvError(std::move(text));
}

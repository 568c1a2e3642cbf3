#pragma once
// UTF-8 inside the kit, UTF-16 at the Windows interface. Pure functions.

#include <string>
#include <string_view>

// Invalid input becomes U+FFFD; never fails.
[[nodiscard]] std::u16string tarvUtf8To16(std::string_view text);
[[nodiscard]] std::string tarvUtf16To8(std::u16string_view text);

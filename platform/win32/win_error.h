#pragma once
// Windows error codes as the kit's error values (Windows backends only).

#include <string>
#include <string_view>

#include "base/error.h"

// The system's text for a Windows error code, in UTF-8, without the trailing line break; codes
// of a module's own table (WinHTTP) are looked up in that module when `module` names it.
// Never blocks; any thread.
[[nodiscard]] std::string tarvWinErrorText(unsigned long code, const wchar_t* module = nullptr);

// "what: <text of code>".
[[nodiscard]] tarvError tarvWinError(std::string_view what, unsigned long code,
                                     const wchar_t* module = nullptr);

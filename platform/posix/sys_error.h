#pragma once
// The POSIX backends' error texts.

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"

// "what: system text" for an errno value; thread-safe (no strerror buffer).
[[nodiscard]] inline tarvError tarvSysError(std::string_view what, int code = errno) {
  return tarvError(std::string(what) + ": " +
                   std::error_code(code, std::system_category()).message());
}

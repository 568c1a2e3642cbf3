#pragma once
// The Windows command line of a child process. Pure; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The program in quotes, then each argument quoted so that the C runtime's and
// CommandLineToArgvW's parsing give back exactly the same arguments. UTF-8 in and out. Fails for
// texts that cannot be passed at all (a NUL anywhere, a quote in the program path).
[[nodiscard]] tarvResult<std::string> tarvWindowsCommandLine(std::string_view program,
                                                             const std::vector<std::string>& args);

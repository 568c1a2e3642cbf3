#pragma once
// Lexical path cleaning under Windows path rules. Pure; any thread.

#include <string>
#include <string_view>

// The shortest path equivalent to `path` by text alone: "/" becomes "\", repeated separators and
// "." elements go, each ".." removes the element before it (and is dropped at a root). A drive
// ("C:") or a UNC share ("\\host\share") is kept as the path's volume. Empty gives ".".
[[nodiscard]] std::string tarvCleanWindowsPath(std::string_view path);

#pragma once
// The rule for pinned platform-tools file names.

#include <string_view>

// True for a name that is its own last path element under Windows path rules: not empty, no "\"
// or "/", no drive part ("C:"), no NUL, and not "." or "..". Pure; any thread.
[[nodiscard]] bool tarvIsBareName(std::string_view name);

#pragma once
// The process environment, read and written as UTF-8 on every target.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The value of the variable `name` (Windows: the process environment block, not a C runtime
// copy); nothing when it is unset, an empty text when it is set empty. Never blocks; any thread,
// but not while another thread changes the environment.
[[nodiscard]] std::optional<std::string> tarvGetEnv(std::string_view name);

// Sets or removes a variable of this process; children started afterwards inherit the change.
// For tests and start-up only: not while another thread reads or writes the environment.
[[nodiscard]] tarvStatus tarvSetEnv(std::string_view name, std::string_view value);
[[nodiscard]] tarvStatus tarvUnsetEnv(std::string_view name);

// The current environment as NAME=VALUE entries (UTF-8), in the system's order. Any thread,
// but not while another thread changes the environment.
[[nodiscard]] std::vector<std::string> tarvCurrentEnvironment();

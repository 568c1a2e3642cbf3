#pragma once
// The kit's own environment.

#include <string>
#include <vector>

// The current environment as NAME=VALUE entries (UTF-8), in the system's order. Any thread.
[[nodiscard]] std::vector<std::string> tarvCurrentEnvironment();

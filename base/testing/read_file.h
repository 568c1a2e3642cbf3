#pragma once
// Whole-file reads and writes for test assertions and fixtures.

#include <filesystem>
#include <string>
#include <string_view>

namespace tarv_test {

// The file's bytes; empty when it cannot be read (a test then fails on the content). Blocks on
// the disk; any thread.
[[nodiscard]] std::string readFile(const std::filesystem::path& path);

// Creates or replaces the file with exactly `bytes`, creating its folders; fails the running
// test when it cannot. Blocks on the disk; any thread.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tarv_test

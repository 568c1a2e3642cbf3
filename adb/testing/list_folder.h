#pragma once
// What a folder holds, for tests that check nothing was left behind or replaced.

#include <filesystem>
#include <string>
#include <vector>

namespace tarv_test {

// The names directly in `dir` (UTF-8), sorted; empty when it cannot be read. Blocks on the disk;
// any thread.
[[nodiscard]] std::vector<std::string> listFolder(const std::filesystem::path& dir);

}  // namespace tarv_test

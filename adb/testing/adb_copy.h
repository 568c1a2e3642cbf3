#pragma once
// Installing an adb program into a test's work folder, as the kit finds it there.

#include <filesystem>
#include <string_view>

namespace tarv_test {

// Copies the adb program `from` into dir/sub (created) under the name the kit uses on this
// target, replacing what is there; returns the copy. Blocks on the disk; any thread.
[[nodiscard]] std::filesystem::path copyAdb(const std::filesystem::path& from,
                                            const std::filesystem::path& dir, std::string_view sub);

}  // namespace tarv_test

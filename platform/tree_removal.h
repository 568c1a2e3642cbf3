#pragma once
// Removing a folder with everything in it, without ever following a link out of it.

#include <filesystem>

#include "base/error.h"

// Removes `path` and, when it is a real folder, everything under it. A symbolic link or a
// junction, at the top or anywhere below, is removed as a link: its target is never entered.
// Goes on past entries it cannot remove and reports the first failure ("remove <path>: <system
// text>"); a missing `path` is no error. Blocks on file I/O; any thread.
[[nodiscard]] tarvStatus tarvRemoveTree(const std::filesystem::path& path);

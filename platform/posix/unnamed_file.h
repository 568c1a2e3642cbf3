#pragma once
// A scratch file with no name in the file system, gone with its last descriptor.

#include <filesystem>
#include <functional>

#include "platform/posix/unique_fd.h"

// How the unnamed file is asked for first: open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600).
using tarvOpenTmpfile = std::function<int(const char* dir)>;
[[nodiscard]] int tarvOpenTmpfileInDir(const char* dir);

// Opens a new read-write, close-on-exec file in `dir` that only the owner may read, with no name:
// where the file system cannot make one (O_TMPFILE unsupported, as on overlayfs before Linux
// 6.6), it makes a named one and removes the name at once. Empty, with errno set, on failure.
// `openTmp` is replaceable for tests. Blocks on the disk; any thread.
[[nodiscard]] tarvUniqueFd tarvOpenUnnamedFile(
    const std::filesystem::path& dir, const tarvOpenTmpfile& openTmp = tarvOpenTmpfileInDir);

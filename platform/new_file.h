#pragma once
// Creating a file that must not exist yet.

#include <filesystem>

#include "base/error.h"
#include "platform/file.h"

// What a new file is for: a program also gets its owner's execute bit where the system has one
// (Linux; Windows has none).
enum class tarvNewFileKind { data, program };

// Creates `path` as a new file, failing when anything exists there (links are not followed), open
// for writing only, readable and writable by its owner only, not inherited by child processes.
// The error is "create <path>: <system text>". Blocks on file I/O; any thread.
[[nodiscard]] tarvResult<tarvFilePtr> tarvCreateNewFile(
    const std::filesystem::path& path, tarvNewFileKind kind = tarvNewFileKind::data);

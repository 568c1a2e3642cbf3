#pragma once
// Google's platform-tools in the work directory: checked against the pin, installed when needed.

#include <filesystem>

#include "adb/platform_pin.h"
#include "base/context.h"
#include "base/error.h"
#include "base/reporter.h"
#include "platform/https_get.h"

// True when every pinned file lies in `dir` with its pinned digest (names that are not bare
// fail). Reads the files; logs nothing. Blocks on file I/O; any thread.
[[nodiscard]] bool tarvToolsIntact(const tarvPlatformPin& pin, const std::filesystem::path& dir);

// The path of platform-tools/adb.exe in workDir once the installed files are intact. When they
// are not: logs one line through `reporter`, shows the download's megabytes of the pinned size
// in its state line (refreshed on ctx's clock, at most twice a second), downloads the pinned
// archive once (cancelled with ctx, at most 300 s, at most twice the pinned size or 256 MiB),
// checks its digest, unpacks only the pinned files (each stopped past its pinned size or 64 MiB)
// into a fresh staging folder, checks them, and only then replaces platform-tools as a whole. No
// temporary file or folder outlives the call. Errors are the owner-facing messages, or a lower
// layer's unchanged. `http` is for tests (a shorter limit); the product passes nothing. Blocks;
// session task only.
[[nodiscard]] tarvResult<std::filesystem::path> tarvEnsureTools(
    const tarvContext& ctx, const tarvPlatformPin& pin, const std::filesystem::path& workDir,
    tarvReporter& reporter, const tarvHttpsOptions& http = {});

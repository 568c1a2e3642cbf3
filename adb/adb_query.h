#pragma once
// One adb client invocation against the private server.

#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

// Runs adb "-H" "127.0.0.1" "-P" port, then args, hidden, with tarvAdbEnv(), for at most 3 s
// or until ctx ends (the process is killed then, and given up on 2 s later if it still runs);
// its standard output, kept meanwhile in a nameless file in the work directory (the folder that
// holds adb's platform-tools folder). A start failure, a non-zero exit status or the end of
// either limit is an error (the context's own error when ctx ended). Blocks; session task.
[[nodiscard]] tarvResult<std::string> tarvAdbQuery(const tarvContext& ctx,
                                                   const std::filesystem::path& adb, int port,
                                                   const std::vector<std::string>& args);

#pragma once
// The whole life of one session, from the component checks to its end.

#include <filesystem>

#include "adb/adb_server.h"
#include "base/context.h"
#include "base/error.h"
#include "session/config.h"
#include "session/session_ops.h"
#include "session/ui.h"

// Runs on the session task and blocks until the session ends; no error is a normal end.
// `accessSeen` is only ever set to true. Every private server is left registered in
// `resources` for the caller to stop.
[[nodiscard]] tarvStatus tarvRun(const tarvContext& sessionCtx, tarvResources& resources,
                                 const std::filesystem::path& workDir, tarvUI& ui, bool& accessSeen,
                                 const tarvConfig& config, tarvSessionOps& ops);

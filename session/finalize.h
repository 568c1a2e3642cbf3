#pragma once
// The session's final message, status and exit code.

#include <optional>
#include <string>

#include "adb/adb_server.h"
#include "base/error.h"
#include "session/ui.h"

struct tarvFinalResult {
  int exitCode = 0;
  bool failed = false;
  bool stopped = true;
  std::string message;
};

// Logs what the end needs, sets the final status through ui.finish and computes the exit code.
// `stopped`: every private server was proven ended; `powerCycleNote`: access was open at some
// point. Any thread.
tarvFinalResult tarvFinalize(tarvUI& ui, const std::optional<tarvError>& result, bool stopped,
                             bool powerCycleNote);

#pragma once
// Sending the process's standard error output to a file, for the rest of the process's life.

#include <cstdio>

#include "base/error.h"

// Makes `file` (open for writing) the process's standard error: the system's handle, the C
// runtime's descriptor 2 and with it stderr / std::cerr, so that any later error output, a
// fatal runtime report included, lands there. Both refer to a duplicate of the file's handle
// owned by descriptor 2, so closing `file` later leaves standard error valid. Flushes stderr
// first; never blocks otherwise. Start-up thread only (process-wide state).
[[nodiscard]] tarvStatus tarvRedirectStderr(std::FILE* file);

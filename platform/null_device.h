#pragma once
// The system's empty file, for libraries that insist on a path.

// "/dev/null" on POSIX, "NUL" on Windows. Pure; any thread.
[[nodiscard]] const char* tarvNullDevice();

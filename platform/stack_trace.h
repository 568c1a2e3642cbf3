#pragma once
// The calling thread's stack, as text for a fault report.

#include <string>

// One frame per line. Any thread; allocates, so call it only outside signal handlers.
[[nodiscard]] std::string tarvStackTrace();

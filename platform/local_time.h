#pragma once
// The computer's local time, as the owner reads it.

#include <ctime>
#include <string>

#include "base/clock.h"

// The instant broken down in the computer's time zone. Never blocks; any thread.
[[nodiscard]] std::tm tarvLocalParts(tarvTime t);

// "YYYY-MM-DD hh:mm:ss" in local time (log lines).
[[nodiscard]] std::string tarvFormatLogTime(tarvTime t);
// "hh:mm dd.mm.yyyy" in local time (session deadlines).
[[nodiscard]] std::string tarvFormatDateTime(tarvTime t);
// "hh:mm" in local time (claim deadlines).
[[nodiscard]] std::string tarvFormatClock(tarvTime t);

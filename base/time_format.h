#pragma once
// The kit's time texts: local time for the owner, strict UTC from the relay. Pure functions.

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

// "YYYY-MM-DD hh:mm:ss" in the computer's local time (log lines).
[[nodiscard]] std::string tarvFormatLogTime(tarvTime t);
// "hh:mm dd.mm.yyyy" in local time (session deadlines).
[[nodiscard]] std::string tarvFormatDateTime(tarvTime t);
// "hh:mm" in local time (claim deadlines).
[[nodiscard]] std::string tarvFormatClock(tarvTime t);
// "YYYY-MM-DDThh:mm:ssZ" read as UTC; nothing unless every field is present and in range.
[[nodiscard]] std::optional<tarvTime> tarvParseUtc(std::string_view text);

#pragma once
// Strict UTC date-times, as the relay writes them. Pure functions.

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

// "YYYY-MM-DDThh:mm:ssZ" read as UTC; nothing unless every field is present and in range.
[[nodiscard]] std::optional<tarvTime> tarvParseUtc(std::string_view text);

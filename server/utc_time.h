#pragma once
// The relay's instants: seconds since the epoch, written as YYYY-MM-DDThh:mm:ssZ.

#include <cstdint>
#include <string>

// Wall-clock seconds since the epoch. Any thread.
[[nodiscard]] std::int64_t tarvRelayNow();
// "2027-01-04T11:23:05Z" for `seconds`. Pure; any thread.
[[nodiscard]] std::string tarvRelayUtc(std::int64_t seconds);

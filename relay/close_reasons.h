#pragma once
// The reasons the relay gives on its "TARV-CLOSED <reason>" line that the kit tells apart.

inline constexpr const char* kTarvClosedExpired = "expired";      // the session's time ran out
inline constexpr const char* kTarvClosedUnclaimed = "unclaimed";  // nobody claimed it in time

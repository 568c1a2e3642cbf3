#pragma once
// How one tunnel run ended, as the session driver judges it.

#include <optional>
#include <string>
#include <vector>

#include "adb/device_list.h"
#include "base/error.h"

// The kinds of an outcome; the device-check endings are the check's own kinds.
inline constexpr const char* kTarvOutcomeLost = "lost";
inline constexpr const char* kTarvOutcomeUnanswered = "unanswered";
inline constexpr const char* kTarvOutcomeForeign = "foreign";
inline constexpr const char* kTarvOutcomeWatchdog = "watchdog";
inline constexpr const char* kTarvOutcomeRefused = "refused";
inline constexpr const char* kTarvOutcomeDropped = "dropped";
inline constexpr const char* kTarvOutcomeClosed = "closed";
inline constexpr const char* kTarvOutcomeExpired = "expired";
inline constexpr const char* kTarvOutcomeCancelled = "cancelled";
inline constexpr const char* kTarvOutcomeFatal = "fatal";

struct tarvTunnelOutcome {
  std::string kind;    // "lost", "unanswered", "foreign", "watchdog", "refused", "dropped",
                       // "closed", "expired", "cancelled" or "fatal"
  std::string detail;  // the ending event's detail
  std::optional<tarvError> err;
  bool access = false;              // the relay reported access open during this run
  bool opened = false;              // the forward and the shell were established during this run
  std::vector<tarvDevice> devices;  // the foreign devices of a "foreign" ending
};

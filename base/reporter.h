#pragma once
// What the lower layers may say to the owner. The session's status and log model implements it,
// so adb/ and relay/ speak without depending on session/.

#include <string_view>

// Thread-safe in every implementation; calls never block beyond a log write.
class tarvReporter {
 public:
  virtual ~tarvReporter() = default;
  // Logs the text (it may hold several lines) and shows it in the log view.
  virtual void println(std::string_view text) = 0;
  // Changes the phase and the main status sentence only.
  virtual void setState(std::string_view phase, std::string_view state) = 0;
  // Sets the warning (empty clears it) and logs a non-empty one.
  virtual void warn(std::string_view text) = 0;
};

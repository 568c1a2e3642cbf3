#pragma once
// White space cut from both ends of a text.

#include <string_view>

// The blanks, tabs and line ends that tarvTrim cuts (the C locale's white space).
inline constexpr std::string_view kTarvSpace = " \t\r\n\v\f";

// `text` without kTarvSpace at either end; a view into `text`. Pure; any thread.
[[nodiscard]] constexpr std::string_view tarvTrim(std::string_view text) {
  const auto start = text.find_first_not_of(kTarvSpace);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kTarvSpace) - start + 1);
}

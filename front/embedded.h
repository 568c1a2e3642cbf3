#pragma once
// The art and texts built into the program (resources/, embedded by the build). Pure; any
// thread.

#include <cstdint>
#include <span>
#include <string_view>

// The three logo renditions, smallest first: 247 x 72, 370 x 108, 493 x 144 (PNG, RGBA).
inline constexpr int kTarvLogoRenditions = 3;
[[nodiscard]] std::span<const std::uint8_t> tarvLogoPng(int rendition);
// The instructions shown by the help window (UTF-8, LF line ends).
[[nodiscard]] std::string_view tarvInstructionsText();
// The Zadig preset as stored (CR LF line ends).
[[nodiscard]] std::string_view tarvZadigPresetText();

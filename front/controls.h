#pragma once
// The main window's ten controls and the two ways text reaches them. Window thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "front/window.h"

// The log control keeps at most this many UTF-16 units; the oldest text goes first.
inline constexpr std::int64_t kTarvLogLimitUnits = 200000;
// One append keeps at most this many units, so a single text never pushes out the history.
inline constexpr std::size_t kTarvLogAppendUnits = 20000;

// One child of the main window at (0, 0, 10, 10); 0 on failure. The layout places it later.
[[nodiscard]] tarvHwnd tarvCreateChild(tarvWindow& w, const char16_t* className,
                                       const char16_t* text, std::uint32_t style,
                                       std::uint32_t exStyle, std::uintptr_t id);
// The ten controls in Tab order; one that fails stays 0 and is skipped from then on.
void tarvCreateControls(tarvWindow& w);
// Replaces the text, cleaned multiline or single-line; nothing for a 0 control.
void tarvSetControlText(tarvWinApi& api, tarvHwnd control, std::string_view text, bool multiline);
// Appends one line (CR LF after it) at the end of the log and keeps the log within the limit; a
// text longer than kTarvLogAppendUnits keeps its beginning and ends with a cut mark.
void tarvAppendLogControl(tarvWindow& w, std::string_view line);

#pragma once
// "Копировать журнал": the log control's text to the clipboard as Unicode text. Window thread;
// waits at most about 100 ms for a busy clipboard.

#include "front/window.h"

inline constexpr int kTarvClipboardAttempts = 5;
inline constexpr std::uint32_t kTarvClipboardPauseMs = 20;

// Copies what the log control shows; nothing when it is empty or the clipboard stays busy.
void tarvCopyLog(tarvWindow& w);

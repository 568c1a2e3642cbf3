#include "front/log_copy.h"

#include <cstring>
#include <vector>

void tarvCopyLog(tarvWindow& w) {
  if (w.log == tarvHwnd::none) return;
  tarvWinApi& api = w.api;
  const tarvLResult n = api.sendMessageW(w.log, kWmGetTextLength, 0, 0);
  if (n <= 0) return;
  std::vector<char16_t> buffer(static_cast<std::size_t>(n) + 1, u'\0');
  api.sendMessageW(w.log, kWmGetText, static_cast<tarvWParam>(n + 1),
                   reinterpret_cast<tarvLParam>(buffer.data()));
  std::size_t count = 0;
  while (count < buffer.size() && buffer[count] != u'\0') ++count;

  const std::size_t bytes = 2 * count + 2;
  tarvGlobalMemory memory(api.globalAlloc(kGmemMoveable, bytes), {&api});
  if (!memory) return;
  {
    const tarvGlobalLock lock(api, memory.get());
    if (!lock.data()) return;  // the owner frees the memory
    std::memcpy(lock.data(), buffer.data(), 2 * count);
    std::memset(static_cast<char*>(lock.data()) + 2 * count, 0, 2);
  }

  bool opened = false;
  for (int attempt = 0; attempt < kTarvClipboardAttempts; ++attempt) {
    if (api.openClipboard(w.hwnd)) {
      opened = true;
      break;
    }
    api.sleep(kTarvClipboardPauseMs);
  }
  if (!opened) return;  // the owner frees the memory
  const tarvClipboardScope clipboard(api);
  api.emptyClipboard();
  // Only a successful hand-over gives the memory to the clipboard.
  if (api.setClipboardData(kCfUnicodeText, memory.get()) != tarvHglobal::none) {
    (void)memory.release();
  }
}

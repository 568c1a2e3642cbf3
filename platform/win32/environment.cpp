/*
 * Splits the process's environment block into narrowed strings, one per entry.
 */
#include "platform/environment.h"

#include <windows.h>

#include "platform/win32/wide.h"

std::vector<std::string> tarvCurrentEnvironment() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return out;
  for (const wchar_t* p = block; *p;) {
    std::wstring_view entry(p);
    out.push_back(tarvNarrow(entry));
    // Steps past the entry's null; a second null there ends the block.
    p += entry.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return out;
}

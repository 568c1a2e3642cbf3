/*
 * Returns the current call stack as text, one line for each of at most 64 frames, with "?" when no
 * symbols could be had.
 */
#include "platform/stack_trace.h"

#include <execinfo.h>

#include <cstdlib>

std::string tarvStackTrace() {
  void* frames[64];
  const int n = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += symbols ? symbols[i] : "?";
    out += '\n';
  }
  std::free(symbols);
  return out;
}

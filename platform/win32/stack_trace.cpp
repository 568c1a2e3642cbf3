#include "platform/stack_trace.h"

#include <windows.h>

#include "platform/win32/stack_frame.h"

// Module and offset per frame: enough to symbolise offline against the build's map.
std::string tarvStackTrace() {
  void* frames[64];
  const USHORT n = CaptureStackBackTrace(0, 64, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < n; ++i) {
    char line[MAX_PATH + 32];
    out.append(line, tarvFrameText(frames[i], line, sizeof line));
  }
  return out;
}

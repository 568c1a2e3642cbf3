#include "platform/fault_handler.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "platform/win32/kernel_handle.h"
#include "platform/win32/stack_frame.h"

namespace {

std::atomic<void (*)()> gOnFault{nullptr};
std::atomic<bool> gFaulted{false};

void writeOut(const char* text, std::size_t length) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
}

// Walks the faulting thread's frames from the fault's own context, not the handler's.
void writeStack(CONTEXT context) {
  for (int depth = 0; depth < 64 && context.Rip != 0; ++depth) {
    char line[MAX_PATH + 32];
    writeOut(line, tarvFrameText(reinterpret_cast<const void*>(context.Rip), line, sizeof line));
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
    if (!function) {
      // A leaf function: the return address is on top of the stack.
      if (context.Rsp == 0) break;
      context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
      context.Rsp += 8;
      continue;
    }
    void* handlerData = nullptr;
    DWORD64 establisher = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData,
                     &establisher, nullptr);
  }
}

LONG WINAPI lastWord(EXCEPTION_POINTERS* info) {
  // A second fault, in the handler or another thread, only ends the process.
  if (gFaulted.exchange(true)) return EXCEPTION_EXECUTE_HANDLER;
  char head[64];
  const int n = std::snprintf(head, sizeof head, "fault 0x%08lx\n",
                              static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
  if (n > 0) writeOut(head, static_cast<std::size_t>(n));
  writeStack(*info->ContextRecord);
  // On a thread of its own, waited for at most 3 s: the faulting thread may hold a lock that
  // onFault needs, and the process must end all the same.
  if (gOnFault.load()) {
    const tarvKernelHandle helper(CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
          gOnFault.load()();
          return 0;
        },
        nullptr, 0, nullptr));
    if (helper) WaitForSingleObject(helper.get(), 3000);
  }
  // Ends the process with the fault's code, without a debugger or an error dialog.
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void tarvInstallFaultHandler(void (*onFault)()) {
  gOnFault = onFault;
  SetUnhandledExceptionFilter(lastWord);
}

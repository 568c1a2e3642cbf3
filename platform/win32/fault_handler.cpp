#include "platform/fault_handler.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "platform/win32/kernel_handle.h"
#include "platform/win32/stack_frame.h"

namespace {

std::atomic<void (*)()> gOnFault{nullptr};
std::atomic<bool> gFaulted{false};

// The first fault, copied where the reporter reads it: the faulting thread's own stack may be
// the one that overflowed.
DWORD gCode = 0;
CONTEXT gContext;

// The reporter: started with the handler, so a fault needs neither a new thread nor any of the
// faulting thread's stack to be reported.
HANDLE gStart = nullptr;
HANDLE gReporter = nullptr;
std::atomic<DWORD> gReporterId{0};

void writeOut(const char* text, std::size_t length) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
}

void writeHead() {
  char head[64];
  const int n =
      std::snprintf(head, sizeof head, "fault 0x%08lx\n", static_cast<unsigned long>(gCode));
  if (n > 0) writeOut(head, static_cast<std::size_t>(n));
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

// Runs onFault on a thread of its own, waited for at most 3 s (the faulting thread may hold a
// lock that onFault needs, and the process must end all the same), then ends the process with
// the fault's code, without a debugger or an error dialog.
[[noreturn]] void finish() {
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
  TerminateProcess(GetCurrentProcess(), gCode);
  for (;;) Sleep(INFINITE);
}

[[noreturn]] void report() {
  writeHead();
  writeStack(gContext);
  finish();
}

[[noreturn]] DWORD WINAPI reporterMain(void*) {
  WaitForSingleObject(gStart, INFINITE);
  report();
}

LONG WINAPI lastWord(EXCEPTION_POINTERS* info) {
  if (gFaulted.exchange(true)) {
    // A second fault. On the reporter, the walk met a stack it cannot read: the servers still
    // come first. Any other thread waits here for the first fault's report to end the process.
    if (GetCurrentThreadId() == gReporterId.load()) finish();
    for (;;) Sleep(INFINITE);
  }
  gCode = info->ExceptionRecord->ExceptionCode;
  gContext = *info->ContextRecord;
  if (gReporter != nullptr && SetEvent(gStart)) {
    // The reporter ends the process; the bound is for one that never gets that far. An
    // overflowed stack has no room left for a wait, so that thread spins on the tick count,
    // which costs no call into the system.
    constexpr ULONGLONG kBound = 10000;
    if (gCode == EXCEPTION_STACK_OVERFLOW) {
      const ULONGLONG until = GetTickCount64() + kBound;
      while (GetTickCount64() < until) YieldProcessor();
    } else {
      WaitForSingleObject(gReporter, kBound);
    }
    TerminateProcess(GetCurrentProcess(), gCode);
    for (;;) Sleep(INFINITE);
  }
  report();
}

// An overflowed stack has too little left for the system's way to the unhandled-fault filter, so
// this one fault is taken first, before any other handler has used that little.
LONG WINAPI firstWordOnOverflow(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  return lastWord(info);
}

}  // namespace

void tarvInstallFaultHandler(void (*onFault)()) {
  gOnFault = onFault;
  // Once per process: a later call only replaces onFault. The event and the thread live as long
  // as the process.
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  gStart = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (gStart != nullptr) {
    DWORD id = 0;
    // A small stack is enough for the walk and the helper's start.
    gReporter = CreateThread(nullptr, 64 * 1024, reporterMain, nullptr,
                             STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    gReporterId = id;
  }
  SetUnhandledExceptionFilter(lastWord);
  AddVectoredExceptionHandler(1, firstWordOnOverflow);
}

// The fault handler's test child: installs the handler, prints the range of the function that
// will fault to standard output, then faults on a second thread, as a fault in any of the kit's
// threads would. Its argument picks the fault: "store" (to address 0), "overflow" (of the
// thread's stack), or "twice" (a store, and another one on a further thread while the servers
// are being stopped).

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/fault_handler.h"

namespace {

volatile int* gTarget = nullptr;  // address 0, hidden from the compiler so stores stay plain
volatile int gSink = 0;

void say(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written,
            nullptr);
}

__attribute__((noinline)) void storeToZero() {
  *gTarget = 1;
  gSink = gSink + 1;  // not a leaf, nor a tail call
}

__attribute__((noinline)) int dive(int depth) {
  if (gSink < 0) return 0;  // never: gSink only grows
  volatile char frame[512];
  frame[depth % 512] = static_cast<char>(depth);
  return dive(depth + 1) + frame[(depth + 1) % 512];
}

// "<begin> <end>\n": the function's code as offsets in its module, from its unwind record.
void printRange(const void* function) {
  DWORD64 base = 0;
  const auto* entry = RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(function), &base, nullptr);
  if (entry == nullptr) {
    std::printf("none\n");
  } else {
    std::printf("%lu %lu\n", static_cast<unsigned long>(entry->BeginAddress),
                static_cast<unsigned long>(entry->EndAddress));
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "store";
  static bool twice = std::strcmp(mode, "twice") == 0;
  tarvInstallFaultHandler([] {
    if (twice) {
      // Had this fault ended the process, the line below would never be written.
      std::thread([] { storeToZero(); }).detach();
      Sleep(500);
    }
    say("servers stopped\n");
  });
  if (std::strcmp(mode, "overflow") == 0) {
    printRange(reinterpret_cast<const void*>(&dive));
    std::thread([] { gSink = dive(0); }).join();
  } else {
    printRange(reinterpret_cast<const void*>(&storeToZero));
    std::thread([] { storeToZero(); }).join();
  }
  return 0;
}

// The fault handler's test child: installs the handler, then faults on a second thread, as a
// fault in any of the kit's threads would.

#include <windows.h>

#include <cstdint>
#include <thread>

#include "platform/fault_handler.h"

int main(int argc, char**) {
  tarvInstallFaultHandler([] {
    static const char text[] = "servers stopped\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, sizeof text - 1, &written, nullptr);
  });
  // Address 0, hidden from the compiler so it stays a plain store.
  auto* target = reinterpret_cast<volatile int*>(static_cast<std::uintptr_t>(argc - 1));
  std::thread([target] { *target = 1; }).join();
  return 0;
}

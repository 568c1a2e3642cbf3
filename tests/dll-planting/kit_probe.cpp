// Starts as the program does and then reaches each DLL the program loads at run time, through
// the kit's own layer: iphlpapi (listener owners), winhttp (the download), comctl32 (the window
// layer). Exit 0 when every one answered as the real DLL does.

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdio>

#include "front/win32/win32_api.h"
#include "platform/port_owners.h"
#include "platform/tcp_listener.h"
#include "platform/win32/https_functions.h"

int main() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

  auto listener = tarvTcpListener::listen("127.0.0.1", 0);
  if (!listener) {
    std::printf("listen: %s\n", listener.error().message().c_str());
    return 1;
  }
  auto owners = tarvPortOwners(listener->port());
  if (!owners) {
    std::printf("port owners: %s\n", owners.error().message().c_str());
    return 1;
  }
  const int self = static_cast<int>(GetCurrentProcessId());
  if (std::find(owners->begin(), owners->end(), self) == owners->end()) {
    std::printf("port owners: this process is not among the owners of its own listener\n");
    return 1;
  }

  if (const auto& https = tarvLoadHttpsFunctions(); !https) {
    std::printf("https functions: %s\n", https.error().message().c_str());
    return 1;
  }

  tarvWin32Api api;
  tarvInitCommonControlsExArgs controls;
  controls.size = sizeof(INITCOMMONCONTROLSEX);
  controls.icc = ICC_STANDARD_CLASSES;
  if (!api.initCommonControlsEx(controls)) {
    std::printf("InitCommonControlsEx failed\n");
    return 1;
  }
  std::printf("every function answered\n");
  return 0;
}

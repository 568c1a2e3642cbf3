// The Windows program's entry: the whole run is tarvMain on this (the window) thread.

#include <memory>

#include "front/main_window.h"
#include "front/win32/win32_api.h"

// After the kit's headers, which bring in winsock2.h (it must come before windows.h).
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Whatever loads a DLL from here on finds it in System32, never in the program's folder
  // (Downloads, where any file may lie).
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Shared: a session task left running after a forced close may still post to the window.
  const auto api = std::make_shared<tarvWin32Api>();
  const int code = tarvMain(api, tarvRealKitSteps());
  // Ends every task still running with the process, before static destructors could pull
  // anything from under them.
  ExitProcess(static_cast<UINT>(code));
}

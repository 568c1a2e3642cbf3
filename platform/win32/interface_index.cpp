// if_nametoindex for libssh, which calls it by name: defined here so that the program imports
// nothing from iphlpapi.dll, and reached through System32's copy.

#include <windows.h>

#include "platform/win32/system_dll.h"

// Declared here rather than through iphlpapi.h, which declares it imported from the DLL.
extern "C" ULONG WINAPI if_nametoindex(const char* name);

extern "C" ULONG WINAPI if_nametoindex(const char* name) {
  using Fn = ULONG(WINAPI*)(const char*);
  static const auto real = tarvSystemFunction<Fn>(L"iphlpapi.dll", "if_nametoindex");
  // 0 is the call's own answer for "no such interface".
  return real ? (*real)(name) : 0;
}

/* A DLL planted beside a program under a system DLL's name. Loaded, it leaves
   "<its own file name>.loaded" beside itself. It exports what the plain importer asks of
   iphlpapi.dll, so that a program importing it statically starts with this one. */

#include <windows.h>

__declspec(dllexport) DWORD WINAPI
    GetExtendedTcpTable(PVOID table, PDWORD size, BOOL order, ULONG family, int tableClass,
                        ULONG reserved) {
  (void)table;
  (void)size;
  (void)order;
  (void)family;
  (void)tableClass;
  (void)reserved;
  return ERROR_NOT_SUPPORTED;
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    WCHAR path[MAX_PATH + 8];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
      lstrcatW(path, L".loaded");
      HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
      if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    }
  }
  return TRUE;
}

/* The ordinary ways: iphlpapi.dll in the import table, and NETAPI32.DLL loaded at run time by its
   bare name, as libgcrypt's entropy gatherer does. Beside planted copies, Windows loads both
   copies, which shows that the planting test's set-up would catch a program that does either. */

#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>

int main(void) {
  DWORD size = 0;
  GetExtendedTcpTable(NULL, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
  HMODULE netapi = LoadLibraryA("NETAPI32.DLL");
  if (netapi != NULL) FreeLibrary(netapi);
  return 0;
}

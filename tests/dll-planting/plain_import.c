/* The ordinary way: iphlpapi.dll in the import table. Beside a planted copy, Windows loads the
   copy, which shows that the planting test's set-up would catch a program that does this. */

#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>

int main(void) {
  DWORD size = 0;
  GetExtendedTcpTable(NULL, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
  return 0;
}

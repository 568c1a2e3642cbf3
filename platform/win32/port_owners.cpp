#include "platform/port_owners.h"

// winsock2.h before windows.h, iphlpapi.h after both.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>

#include <set>

#include "platform/tcp_table.h"
#include "platform/win32/system_dll.h"
#include "platform/win32/win_error.h"

tarvResult<std::vector<int>> tarvPortOwners(int port) {
  static const auto getTable =
      tarvSystemFunction<decltype(&GetExtendedTcpTable)>(L"iphlpapi.dll", "GetExtendedTcpTable");
  if (!getTable) return tarvFail(getTable.error());
  std::set<std::uint32_t> owners;
  const std::pair<ULONG, tarvTcpFamily> families[] = {{AF_INET, tarvTcpFamily::v4},
                                                      {AF_INET6, tarvTcpFamily::v6}};
  for (auto [af, family] : families) {
    auto table = tarvFetchTcpTable(
        [af](void* buffer, std::uint32_t* size) {
          DWORD n = *size;
          DWORD r = (*getTable)(buffer, &n, FALSE, af, TCP_TABLE_OWNER_PID_LISTENER, 0);
          *size = n;
          return std::uint32_t(r);
        },
        [](std::uint32_t code) { return tarvWinError("GetExtendedTcpTable", DWORD(code)); });
    if (!table) return tarvFail(table.error());
    auto read = tarvReadTcpTable(*table, family, port, owners);
    if (!read) return tarvFail(read.error());
  }
  return std::vector<int>(owners.begin(), owners.end());
}

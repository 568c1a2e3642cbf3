#pragma once
// Reading Windows' TCP listener tables (GetExtendedTcpTable with TCP_TABLE_OWNER_PID_LISTENER).
// Pure over byte buffers so every target tests it; any thread.

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <vector>

#include "base/error.h"

enum class tarvTcpFamily { v4, v6 };

// Adds to `owners` the owning process of every row whose local port equals `port`.
// Fails with "invalid TCP table" when the buffer is shorter than its count of rows.
[[nodiscard]] tarvStatus tarvReadTcpTable(std::span<const std::uint8_t> table, tarvTcpFamily family,
                                          int port, std::set<std::uint32_t>& owners);

// One GetExtendedTcpTable call: fills `buffer` (null on the sizing call) and updates `size`;
// returns the Windows result code.
using tarvTcpTableCall = std::function<std::uint32_t(void* buffer, std::uint32_t* size)>;
// Turns a Windows result code into the error returned for it.
using tarvWindowsErrorText = std::function<tarvError(std::uint32_t code)>;

// The sizing call, then up to 4 attempts while the table keeps growing. Blocks only in `call`.
[[nodiscard]] tarvResult<std::vector<std::uint8_t>> tarvFetchTcpTable(
    const tarvTcpTableCall& call, const tarvWindowsErrorText& windowsError);

#include "platform/tcp_table.h"

namespace {

constexpr std::uint32_t kSuccess = 0;
constexpr std::uint32_t kInsufficientBuffer = 122;  // ERROR_INSUFFICIENT_BUFFER

struct RowLayout {
  std::size_t size;
  std::size_t portOffset;
  std::size_t pidOffset;
};

// MIB_TCPROW_OWNER_PID and MIB_TCP6ROW_OWNER_PID.
constexpr RowLayout kV4{24, 8, 20};
constexpr RowLayout kV6{56, 20, 52};

std::uint32_t littleEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

}  // namespace

tarvStatus tarvReadTcpTable(std::span<const std::uint8_t> table, tarvTcpFamily family, int port,
                            std::set<std::uint32_t>& owners) {
  const RowLayout& row = family == tarvTcpFamily::v4 ? kV4 : kV6;
  if (table.size() < 4) return tarvFail("invalid TCP table");
  const std::uint64_t count = littleEndian32(table.data());
  if (table.size() < 4 + count * row.size) return tarvFail("invalid TCP table");
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* r = table.data() + 4 + i * row.size;
    // The port sits in the low two bytes of a DWORD, in network byte order.
    const int localPort = int(r[row.portOffset]) << 8 | int(r[row.portOffset + 1]);
    if (localPort == port) owners.insert(littleEndian32(r + row.pidOffset));
  }
  return {};
}

tarvResult<std::vector<std::uint8_t>> tarvFetchTcpTable(const tarvTcpTableCall& call,
                                                        const tarvWindowsErrorText& windowsError) {
  std::uint32_t size = 0;
  std::uint32_t result = call(nullptr, &size);
  if (result != kSuccess && result != kInsufficientBuffer) return tarvFail(windowsError(result));
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (size < 4) return tarvFail("invalid TCP table size");
    std::vector<std::uint8_t> buffer(size);
    std::uint32_t reported = size;
    result = call(buffer.data(), &reported);
    if (result == kInsufficientBuffer) {
      size = reported;
      continue;
    }
    if (result != kSuccess) return tarvFail(windowsError(result));
    // Windows may shrink the reported size to what it wrote; never trust it beyond the buffer.
    if (reported < buffer.size()) buffer.resize(reported);
    return buffer;
  }
  return tarvFail(windowsError(kInsufficientBuffer));
}

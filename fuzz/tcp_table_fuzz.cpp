// Windows' TCP listener tables: a byte choosing the family, two bytes of port, then the table as
// GetExtendedTcpTable would fill it. The same bytes also script the table fetch's calls.

#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/tcp_table.h"

namespace {

// One call of the scripted fetch: its result code and the size it reports.
struct ScriptedCall {
  std::uint32_t result;
  std::uint32_t size;
};

std::vector<ScriptedCall> script(std::span<const std::uint8_t> bytes) {
  std::vector<ScriptedCall> calls;
  for (std::size_t i = 0; i + 2 < bytes.size() && calls.size() < 8; i += 3) {
    // Mostly success and "insufficient buffer", sometimes another code; sizes up to 64 KiB.
    const std::uint32_t code = bytes[i] % 3 == 0 ? 0 : bytes[i] % 3 == 1 ? 122 : bytes[i];
    calls.push_back({code, std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2]});
  }
  return calls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarvFuzzInput in(data, size);
  const auto family = in.byte() % 2 == 0 ? tarvTcpFamily::v4 : tarvTcpFamily::v6;
  const int port = in.pair();
  const auto rest = in.rest();
  const std::span<const std::uint8_t> table(reinterpret_cast<const std::uint8_t*>(rest.data()),
                                            rest.size());

  std::set<std::uint32_t> owners;
  const auto read = tarvReadTcpTable(table, family, port, owners);
  const std::size_t rowSize = family == tarvTcpFamily::v4 ? 24 : 56;
  if (read) {
    const std::uint64_t count =
        table[0] | table[1] << 8 | table[2] << 16 | std::uint64_t(table[3]) << 24;
    tarvFuzzCheck(table.size() >= 4 + count * rowSize, "a read table holds all its rows");
    tarvFuzzCheck(owners.size() <= count, "at most one owner per row");
  } else {
    tarvFuzzCheck(owners.empty(), "a short table adds no owner");
  }

  const auto calls = script(table);
  std::size_t next = 0;
  std::size_t given = 0;
  const auto fetched = tarvFetchTcpTable(
      [&](void* buffer, std::uint32_t* size) -> std::uint32_t {
        if (buffer != nullptr) given = *size;
        if (next >= calls.size()) return 1;  // out of script: a failure code
        const auto c = calls[next++];
        *size = c.size;
        return c.result;
      },
      [](std::uint32_t code) { return tarvError("windows error " + std::to_string(code)); });
  if (fetched) {
    tarvFuzzCheck(fetched->size() <= given, "never more than the buffer handed to Windows");
  }
  return 0;
}

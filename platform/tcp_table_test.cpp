#include "platform/tcp_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

// A table of rows (port, pid) laid out as Windows writes it.
std::vector<std::uint8_t> table(tarvTcpFamily family,
                                std::vector<std::pair<int, std::uint32_t>> rows) {
  const std::size_t rowSize = family == tarvTcpFamily::v4 ? 24 : 56;
  const std::size_t portAt = family == tarvTcpFamily::v4 ? 8 : 20;
  const std::size_t pidAt = family == tarvTcpFamily::v4 ? 20 : 52;
  std::vector<std::uint8_t> b(4 + rows.size() * rowSize, 0xEE);
  put32(b, 0, std::uint32_t(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::size_t r = 4 + i * rowSize;
    b[r + portAt] = std::uint8_t(rows[i].first >> 8);
    b[r + portAt + 1] = std::uint8_t(rows[i].first & 0xFF);
    b[r + portAt + 2] = 0;
    b[r + portAt + 3] = 0;
    put32(b, r + pidAt, rows[i].second);
  }
  return b;
}

TEST(TcpTable, ReadsOwnersOfThePortInBothFamilies) {
  std::set<std::uint32_t> owners;
  auto v4 = table(tarvTcpFamily::v4, {{15037, 100}, {5037, 7}, {15037, 100}, {0x3AFD, 9}});
  auto v6 = table(tarvTcpFamily::v6, {{15037, 100}, {15037, 200}, {80, 3}});
  ASSERT_TRUE(tarvReadTcpTable(v4, tarvTcpFamily::v4, 15037, owners).has_value());
  ASSERT_TRUE(tarvReadTcpTable(v6, tarvTcpFamily::v6, 15037, owners).has_value());
  EXPECT_EQ(owners, (std::set<std::uint32_t>{100, 200}));
}

TEST(TcpTable, EmptyTableAndShortTables) {
  std::set<std::uint32_t> owners;
  auto empty = table(tarvTcpFamily::v4, {});
  EXPECT_TRUE(tarvReadTcpTable(empty, tarvTcpFamily::v4, 1, owners).has_value());
  EXPECT_TRUE(owners.empty());

  auto v4 = table(tarvTcpFamily::v4, {{1, 2}, {1, 3}});
  v4.pop_back();  // one byte short of the second row
  auto err = tarvReadTcpTable(v4, tarvTcpFamily::v4, 1, owners);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(), "invalid TCP table");

  // A count far beyond the buffer must not be trusted.
  std::vector<std::uint8_t> huge = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(tarvReadTcpTable(huge, tarvTcpFamily::v6, 1, owners).error().message(),
            "invalid TCP table");
  EXPECT_EQ(tarvReadTcpTable({}, tarvTcpFamily::v6, 1, owners).error().message(),
            "invalid TCP table");
}

// A scripted GetExtendedTcpTable: each step is (result, reported size).
struct Script {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> steps;
  std::vector<bool> hadBuffer;
  std::size_t next = 0;
  std::uint32_t call(void* buffer, std::uint32_t* size) {
    hadBuffer.push_back(buffer != nullptr);
    auto [result, reported] = steps.at(next++);
    if (buffer && result == 0) std::memset(buffer, 0, 4);
    *size = reported;
    return result;
  }
};

tarvError windowsError(std::uint32_t code) {
  return tarvError("windows error " + std::to_string(code));
}

TEST(TcpTable, SizeDance) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> steps;
    std::string wantError;  // empty: success
    std::size_t wantCalls;
  };
  const Case cases[] = {
      {"fits at once", {{122, 28}, {0, 28}}, "", 2},
      {"sizing call succeeds", {{0, 4}, {0, 4}}, "", 2},
      {"grows twice", {{122, 28}, {122, 52}, {122, 76}, {0, 76}}, "", 4},
      {"keeps growing",
       {{122, 28}, {122, 52}, {122, 76}, {122, 100}, {122, 124}},
       "windows error 122",
       5},
      {"sizing call fails", {{87, 0}}, "windows error 87", 1},
      {"size below 4", {{122, 3}}, "invalid TCP table size", 1},
      {"grown size below 4", {{122, 28}, {122, 2}}, "invalid TCP table size", 2},
      {"filling call fails", {{122, 28}, {50, 28}}, "windows error 50", 2},
  };
  for (const auto& c : cases) {
    Script script;
    script.steps = c.steps;
    auto got = tarvFetchTcpTable(
        [&](void* buffer, std::uint32_t* size) { return script.call(buffer, size); }, windowsError);
    EXPECT_EQ(script.next, c.wantCalls) << c.name;
    EXPECT_FALSE(script.hadBuffer.at(0)) << c.name;
    if (c.wantError.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.wantError) << c.name;
    }
  }
}

}  // namespace

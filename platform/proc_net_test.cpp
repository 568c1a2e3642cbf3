#include "platform/proc_net.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Captured from a machine with adb on 127.0.0.1:15037 (0x3ABD), an IPv6 listener on the same
// port and established connections to it.
constexpr std::string_view kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode                                                     \n"
    "   0: 0100007F:3ABD 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "4711 1 0000000000000000 100 0 0 10 0                     \n"
    "   1: 0100007F:13AD 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "4800 1 0000000000000000 100 0 0 10 0                     \n"
    "   2: 0100007F:3ABD 0100007F:D2F0 01 00000000:00000000 00:00000000 00000000     0        0 "
    "4900 1 0000000000000000 20 4 30 10 -1                    \n"
    "   3: 0100007F:D2F0 0100007F:3ABD 06 00000000:00000000 03:00000F9B 00000000     0        0 "
    "0 3 0000000000000000                                     \n";

constexpr std::string_view kTcp6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\r\n"
    "   0: 00000000000000000000000001000000:3ABD 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1000        0 5123 1 0000000000000000 100 0 0 10 0\r\n"
    "\r\n";

TEST(ProcNet, ListenRowsOfThePort) {
  std::set<std::uint64_t> inodes;
  ASSERT_TRUE(tarvListeningInodes(kTcp, 15037, inodes).has_value());
  EXPECT_EQ(inodes, (std::set<std::uint64_t>{4711}));
  ASSERT_TRUE(tarvListeningInodes(kTcp6, 15037, inodes).has_value());
  EXPECT_EQ(inodes, (std::set<std::uint64_t>{4711, 5123}));

  std::set<std::uint64_t> none;
  ASSERT_TRUE(tarvListeningInodes(kTcp, 5555, none).has_value());
  EXPECT_TRUE(none.empty());
  ASSERT_TRUE(tarvListeningInodes("", 5555, none).has_value());
  ASSERT_TRUE(tarvListeningInodes(kTcp.substr(0, kTcp.find('\n') + 1), 15037, none).has_value());
  EXPECT_TRUE(none.empty());
}

TEST(ProcNet, BadRowsAreErrors) {
  const std::string header = "  sl  local_address rem_address   st\n";
  const char* rows[] = {
      "   0: 0100007F:3ABD 00000000:0000 0A\n",
      "   0: 0100007F3ABD 00000000:0000 0A 0:0 0:0 0 0 0 4711\n",
      "   0: 0100007F:XYZ 00000000:0000 0A 0:0 0:0 0 0 0 4711\n",
      "   0: 0100007F:3ABD 00000000:0000 0A 0:0 0:0 0 0 0 47x1\n",
  };
  for (const char* row : rows) {
    std::set<std::uint64_t> inodes;
    auto got = tarvListeningInodes(header + row, 15037, inodes);
    ASSERT_FALSE(got.has_value()) << row;
    EXPECT_EQ(got.error().message(), "invalid /proc/net/tcp");
  }
}

TEST(ProcNet, SocketLinks) {
  EXPECT_EQ(tarvSocketInode("socket:[4711]"), 4711u);
  EXPECT_EQ(tarvSocketInode("socket:[]"), std::nullopt);
  EXPECT_EQ(tarvSocketInode("socket:[12a]"), std::nullopt);
  EXPECT_EQ(tarvSocketInode("pipe:[4711]"), std::nullopt);
  EXPECT_EQ(tarvSocketInode("/dev/null"), std::nullopt);
  EXPECT_EQ(tarvSocketInode("anon_inode:[eventpoll]"), std::nullopt);
}

}  // namespace

#include "server/listeners.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Lines as a Debian 12 kernel prints them (columns after the state cut short).
constexpr const char* kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n"
    "   0: 0100007F:4E20 00000000:0000 0A 00000000:00000000 00:00000000 00000000   998\n"
    "   1: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0\n"
    "   2: 0100007F:4E21 0100007F:A2C4 01 00000000:00000000 00:00000000 00000000   998\n"
    "   3: 0100007F:4E22 0100007F:A2C6 06 00000000:00000000 03:00000F9A 00000000     0\n"
    "   4: 0200007F:4E23 00000000:0000 0A 00000000:00000000 00:00000000 00000000   998\n";

TEST(Listeners, OnlyAListenerOnTheLoopbackAddressCounts) {
  const std::pair<int, bool> cases[] = {
      {20000, true},   // listening on 127.0.0.1
      {22, false},     // on every address: not a forward's
      {20001, false},  // an established connection from that port
      {20002, false},  // one in TIME_WAIT
      {20003, false},  // 127.0.0.2
      {20004, false},  // absent
  };
  for (const auto& [port, listens] : cases) {
    EXPECT_EQ(tarvLoopbackListens(kTable, port), listens) << port;
  }
  EXPECT_FALSE(tarvLoopbackListens("", 20000));
}

TEST(Listeners, SeesASocketThisProcessListensOn) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int port = ntohs(a.sin_port);
  EXPECT_FALSE(tarvLoopbackListening(port)) << "bound but not listening";
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_TRUE(tarvLoopbackListening(port));
  ::close(fd);
  EXPECT_FALSE(tarvLoopbackListening(port));
}

}  // namespace

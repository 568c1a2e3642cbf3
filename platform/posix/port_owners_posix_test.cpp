// The owners of a listening socket that passes from one process to another: the remembered
// answer must follow the socket, not the process that made it.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <vector>

#include "platform/port_owners.h"
#include "platform/posix/listening_sockets.h"
#include "platform/posix/unique_fd.h"

namespace {

// A loopback listener of this process on a port the system chooses.
tarvUniqueFd listenLoopback(int& port) {
  tarvUniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), 1) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return tarvUniqueFd();
  }
  port = ntohs(addr.sin_port);
  return fd;
}

TEST(PortOwnersPosix, TheAnswerFollowsTheSocketWhenItsMakerLetsGo) {
  int port = 0;
  tarvUniqueFd listener = listenLoopback(port);
  ASSERT_TRUE(listener);
  auto owners = tarvPortOwners(port);
  ASSERT_TRUE(owners.has_value()) << owners.error().message();
  EXPECT_EQ(*owners, std::vector<int>{::getpid()});

  // The child keeps the inherited listener until its pipe closes.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(gate[1]);
    char c;
    while (::read(gate[0], &c, 1) < 0) {
    }
    ::_exit(0);
  }
  ::close(gate[0]);
  listener.reset();

  owners = tarvPortOwners(port);
  ASSERT_TRUE(owners.has_value()) << owners.error().message();
  EXPECT_EQ(*owners, std::vector<int>{child});

  ::close(gate[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  owners = tarvPortOwners(port);
  ASSERT_TRUE(owners.has_value()) << owners.error().message();
  EXPECT_TRUE(owners->empty());
}

TEST(PortOwnersPosix, ANewListenerOnTheSamePortIsReadAfresh) {
  int port = 0;
  tarvUniqueFd first = listenLoopback(port);
  ASSERT_TRUE(first);
  ASSERT_TRUE(tarvPortOwners(port).has_value());

  // A second socket of another process on the same port, as SO_REUSEPORT would allow, is a
  // new inode: a child that makes its own listener there is found.
  int gate[2], ready[2];
  ASSERT_EQ(::pipe(gate), 0);
  ASSERT_EQ(::pipe(ready), 0);
  first.reset();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(gate[1]);
    ::close(ready[0]);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const char ok =
        (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0)
            ? 'y'
            : 'n';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
    char c;
    while (::read(gate[0], &c, 1) < 0) {
    }
    ::_exit(0);
  }
  ::close(gate[0]);
  ::close(ready[1]);
  char ok = 'n';
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  auto owners = tarvPortOwners(port);
  ::close(gate[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(ok, 'y') << "the child could not listen on port " << port;
  ASSERT_TRUE(owners.has_value()) << owners.error().message();
  EXPECT_EQ(*owners, std::vector<int>{child});
}

// The listeners alone, whichever table is read: the accepted connection on the same local port
// (and the TIME_WAIT it leaves) is not one.
TEST(ListeningSockets, SockDiagFindsWhatProcNetFinds) {
  int port = 0;
  tarvUniqueFd listener = listenLoopback(port);
  ASSERT_TRUE(listener);
  tarvUniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  tarvUniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(accepted);
  accepted.reset();  // the owner's side closes first: its TIME_WAIT row has the port

  std::set<std::uint64_t> fromDiag, fromProc;
  const auto diag = tarvListeningSocketInodes(port, fromDiag);
  ASSERT_TRUE(diag.has_value()) << diag.error().message();
  const auto proc = tarvListeningInodesFromProc(port, fromProc);
  ASSERT_TRUE(proc.has_value()) << proc.error().message();
  EXPECT_EQ(fromDiag.size(), 1u);
  EXPECT_EQ(fromDiag, fromProc);

  listener.reset();
  fromDiag.clear();
  ASSERT_TRUE(tarvListeningSocketInodes(port, fromDiag).has_value());
  EXPECT_TRUE(fromDiag.empty());
}

}  // namespace

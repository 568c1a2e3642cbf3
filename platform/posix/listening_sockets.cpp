/*
 * Finds the inodes of the TCP listeners on a port. tarvListenerInodes first asks the kernel over
 * netlink, with one dump per address family, and if that fails starts again from the /proc/net
 * tables. The functions add to the caller's set and keep no state between calls, so a failed
 * attempt can leave some inodes behind.
 */
#include "platform/posix/listening_sockets.h"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/unique_fd.h"
#include "platform/proc_net.h"

namespace {

std::string sysText(const char* what, int err) {
  return std::string("sock_diag: ") + what + ": " + std::strerror(err);
}

// One dump of one address family's listeners; a family the kernel lacks has none.
tarvStatus dumpFamily(int family, int port, std::set<std::uint64_t>& inodes) {
  const tarvUniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd) return tarvFail(sysText("socket", errno));
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = static_cast<std::uint8_t>(family);
  ask.request.sdiag_protocol = IPPROTO_TCP;
  // A bit mask by state number: TCP_LISTEN is 10, so this is 1024, and sockets in other states are
  // left out by the kernel.
  ask.request.idiag_states = 1U << TCP_LISTEN;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof ask)) {
    return tarvFail(sysText("send", errno));
  }
  alignas(nlmsghdr) char buf[32768];
  // A dump can span several datagrams with several records each, so the end of a datagram is not
  // the end of the dump; NLMSG_DONE is.
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tarvFail(sysText("recv", errno));
    if (n == 0) return tarvFail("sock_diag: the dump ended without its last message");
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return {};
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof *e)) return tarvFail("sock_diag: short error");
        // Only IPv6 may be missing. The same error for IPv4 is a failure, which sends
        // tarvListenerInodes to /proc.
        if (family == AF_INET6 && (e->error == -ENOENT || e->error == -EAFNOSUPPORT)) return {};
        // The kernel sends errno negated: -13 becomes 13 again for strerror.
        return tarvFail(sysText("dump", -e->error));
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return tarvFail("sock_diag: short socket record");
      }
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // The request names no port, so listeners on other ports arrive too and are dropped here.
      // idiag_sport is in network byte order, hence ntohs.
      if (m->idiag_state == TCP_LISTEN && ntohs(m->id.idiag_sport) == port) {
        inodes.insert(m->idiag_inode);
      }
    }
  }
}

// The whole file, or nothing when it does not exist (no IPv6 on this machine).
tarvResult<std::string> readTable(const char* path) {
  const tarvUniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::string();
    return tarvFail(std::string("open ") + path + ": " + std::strerror(errno));
  }
  // Files in /proc report a size of zero, so the text is gathered in pieces until read returns 0.
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tarvFail(std::string("read ") + path + ": " + std::strerror(errno));
    if (n == 0) break;
    text.append(buf, std::size_t(n));
  }
  return text;
}

}  // namespace

tarvStatus tarvListeningInodesFromProc(int port, std::set<std::uint64_t>& inodes) {
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto text = readTable(path);
    if (!text) return tarvFail(text.error());
    auto read = tarvListeningInodes(*text, port, inodes);
    if (!read) return tarvFail(read.error());
  }
  return {};
}

tarvStatus tarvListenerInodes(int port, std::set<std::uint64_t>& inodes) {
  if (tarvListeningSocketInodes(port, inodes)) return {};
  // The IPv4 dump may have added inodes before the IPv6 one failed. This empties the whole set,
  // including whatever the caller had put in it.
  inodes.clear();
  return tarvListeningInodesFromProc(port, inodes);
}

tarvStatus tarvListeningSocketInodes(int port, std::set<std::uint64_t>& inodes) {
  for (const int family : {AF_INET, AF_INET6}) {
    if (auto st = dumpFamily(family, port, inodes); !st) return st;
  }
  return {};
}

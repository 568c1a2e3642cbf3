#include "relay/testing/tunnel_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/context.h"
#include "platform/env.h"
#include "platform/process.h"

namespace tarv_test {

namespace {

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What the peer of the connected TCP socket `fd` has written but not yet seen acknowledged, as
// sock_diag tells of its socket; nothing when the kernel does not say.
std::optional<std::uint32_t> peerUnacknowledged(int fd) {
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  // The peer's socket is the one whose own address is our peer's.
  ask.request.id.idiag_sport = peer.sin_port;
  ask.request.id.idiag_dport = local.sin_port;
  ask.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  ask.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return std::nullopt;
  std::optional<std::uint32_t> unacknowledged;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  alignas(nlmsghdr) char reply[8192];
  if (::sendto(nl, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof ask)) {
    const ssize_t n = ::recv(nl, reply, sizeof reply, 0);
    nlmsghdr header;
    inet_diag_msg found;
    // One answer for one socket: its description, or an error when there is no such socket.
    if (n >= static_cast<ssize_t>(sizeof header + sizeof found)) {
      std::memcpy(&header, reply, sizeof header);
      std::memcpy(&found, reply + NLMSG_HDRLEN, sizeof found);
      if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY) unacknowledged = found.idiag_wqueue;
    }
  }
  ::close(nl);
  return unacknowledged;
}

}  // namespace

int outputReader(int pid) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path output = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/1", ec);
  if (ec || !output.string().starts_with("pipe:")) return 0;
  // The pipe's read end, in some other process's files.
  for (fs::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
    const std::string name = proc->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(pid)) {
      continue;
    }
    std::error_code gone;  // a process may end while it is looked at
    for (fs::directory_iterator fd(proc->path() / "fd", gone); !gone && fd != end;
         fd.increment(gone)) {
      std::error_code unread;
      if (fs::read_symlink(fd->path(), unread) != output || unread) continue;
      std::ifstream info(proc->path() / "fdinfo" / fd->path().filename());
      for (std::string field; info >> field;) {
        if (field != "flags:") continue;
        std::string flags;
        info >> flags;
        if ((std::stoi(flags, nullptr, 8) & O_ACCMODE) == O_RDONLY) return std::stoi(name);
        break;
      }
    }
  }
  return 0;
}

bool asleepInPoll(int pid) {
  // "NUMBER ARGUMENTS..." while it sleeps in a system call, "running" otherwise.
  std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  if (!(call >> number)) return false;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

int listenLoopback(int port, int backlog, int* bound) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *bound = ntohs(a.sin_port);
  return fd;
}

int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Ran runToEnd(const std::filesystem::path& program, const std::vector<std::string>& args) {
  tarvProcessLaunch launch;
  launch.program = program;
  launch.args = args;
  launch.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + tarvGetEnv("HOME").value_or("/"),
                "LANG=C.UTF-8"};
  launch.captureStdout = true;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> errors(std::tmpfile(), &std::fclose);
  launch.stderrFile = errors.get();
  auto process = tarvStartProcess(launch);
  if (!process) return {};
  const int status = (*process)->wait();
  std::string err;
  if (errors) {
    std::rewind(errors.get());
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, errors.get())) > 0;) err.append(buf, n);
  }
  return {status, (*process)->output(), err};
}

tarvResult<Session> registerSession(const tarvRelayConfig& config,
                                    const std::vector<std::string>& serials) {
  auto key = tarvGenerateSessionKey();
  if (!key) return tarvFail(key.error());
  const tarvOpenResult opened = tarvOpen(tarvContext::background(), "0.4.0", serials, *key, config);
  if (opened.err) return tarvFail(tarvWrap("registration (" + opened.output + ")", *opened.err));
  return Session{*key, opened.registration};
}

FaultProxy::FaultProxy(int targetPort) : target_(targetPort) {
  listener_ = listenLoopback(0, 16, &port_);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FaultProxy::~FaultProxy() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  {
    std::lock_guard lock(mu_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  for (int fd : fds_) ::close(fd);
  ::close(listener_);
}

void FaultProxy::acceptLoop() {
  for (;;) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0 || stopping_) {
      if (client >= 0) ::close(client);
      return;
    }
    const int server = connectLoopback(target_);
    std::lock_guard lock(mu_);
    fds_.push_back(client);
    if (server < 0) {
      ::shutdown(client, SHUT_RDWR);
      continue;
    }
    fds_.push_back(server);
    auto& link = *links_.emplace_back(std::make_unique<Link>());
    link.client = client;
    link.server = server;
    const int index = accepted_++;
    threads_.emplace_back([this, &link, index] { pipe(link, index); });
  }
}

bool FaultProxy::hasAllSent() {
  std::lock_guard lock(mu_);
  for (const auto& link : links_) {
    std::lock_guard reading(link->reading);
    // First that all the target wrote has reached our socket, then that none of it is left
    // unread there; with the lock held none is between its read and its forwarding either.
    int unread = 0;
    if (peerUnacknowledged(link->server) != 0u || ::ioctl(link->server, FIONREAD, &unread) != 0 ||
        unread != 0) {
      return false;
    }
  }
  return true;
}

void FaultProxy::pipe(Link& link, int index) {
  const int a = link.client;
  const int b = link.server;
  char buf[16384];
  std::string held;  // from the target, for the client, while replies are held
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, 10) < 0) return;
    if (cut_) {
      (void)sendAll(a, held);
      ::shutdown(a, SHUT_RDWR);
      ::shutdown(b, SHUT_RDWR);
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      std::unique_lock reading(link.reading, std::defer_lock);
      if (i == 1) reading.lock();
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0 || stopping_) {
        // The end of either side ends both, unless the link is a black hole by now.
        if (dead(index) && !stopping_) {
          fds[i].events = 0;
          continue;
        }
        ::shutdown(a, SHUT_RDWR);
        ::shutdown(b, SHUT_RDWR);
        return;
      }
      if (dead(index)) continue;
      if (i == 1 && hold_) {
        held.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (!sendAll(fds[1 - i].fd, {buf, static_cast<std::size_t>(n)})) return;
    }
  }
}

StuckListener::StuckListener() {
  listener_ = listenLoopback(0, 0, &port_);
  // A backlog of 0 still queues one connection; with it taken, further connects get no answer.
  for (int i = 0; i < 2; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    queued_.push_back(fd);
  }
  // The first takes the queue's place once its handshake is done; the second never gets one.
  pollfd first{queued_.front(), POLLOUT, 0};
  (void)::poll(&first, 1, 10000);
}

StuckListener::~StuckListener() {
  for (int fd : queued_) ::close(fd);
  ::close(listener_);
}

Exchange exchange(int port, std::string_view request, bool halfClose,
                  std::chrono::milliseconds limit) {
  Exchange out;
  const auto start = std::chrono::steady_clock::now();
  const int fd = connectLoopback(port);
  if (fd < 0) return out;
  out.connected = true;
  if (!request.empty()) (void)sendAll(fd, request);
  if (halfClose) ::shutdown(fd, SHUT_WR);
  const auto until = start + limit;
  char buf[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      out.ended = true;
      break;
    }
    out.received.append(buf, static_cast<std::size_t>(n));
  }
  out.took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  return out;
}

TrackClient::TrackClient(int port, std::string needle) : needle_(std::move(needle)) {
  fd_ = connectLoopback(port);
  if (fd_ < 0) return;
  (void)sendAll(fd_, "0012host:track-devices");
  reader_ = std::thread([this] { read(); });
}

TrackClient::~TrackClient() {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_RDWR);
  reader_.join();
  ::close(fd_);
}

void TrackClient::read() {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    const auto now = Clock::now();
    std::lock_guard lock(mu_);
    if (n <= 0) {
      ended_ = now;
      return;
    }
    received_.append(buf, static_cast<std::size_t>(n));
    if (!seen_ && received_.find(needle_) != std::string::npos) seen_ = now;
  }
}

bool TrackClient::listing() const {
  std::lock_guard lock(mu_);
  // "OKAY" and at least the four digits of the first list's length.
  return received_.starts_with("OKAY") && received_.size() >= 8;
}

std::optional<TrackClient::Clock::time_point> TrackClient::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

std::optional<TrackClient::Clock::time_point> TrackClient::ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

std::string TrackClient::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

}  // namespace tarv_test

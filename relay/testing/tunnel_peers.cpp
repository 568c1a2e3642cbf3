#include "relay/testing/tunnel_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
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

}  // namespace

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
    const int index = accepted_++;
    threads_.emplace_back([this, client, server, index] { pipe(client, server, index); });
  }
}

void FaultProxy::pipe(int a, int b, int index) {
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

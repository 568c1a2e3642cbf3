/*
 * Accepts loopback connections and serves each in a detached thread, as its mode byte asks. These
 * threads touch nothing but their own socket, so they may outlast the service object.
 */
#include "bench/owner_service.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "bench/socket_io.h"
#include "relay/testing/tunnel_peers.h"

namespace {

constexpr std::size_t kChunk = 256 * 1024;

void serve(int fd) {
  char request[kShellRequest.size()];
  char what = 0;
  if (tarvBenchReadAll(fd, request, sizeof request) && tarvBenchReadAll(fd, &what, 1)) {
    if (what == 'e') {
      (void)tarvBenchSendAll(fd, &what, 1);
      char rest;
      // Holds the connection open until the client closes it, so the close is not started from
      // this end.
      while (::recv(fd, &rest, 1, 0) > 0) {
      }
    } else if (what == 'p') {
      for (char b; ::recv(fd, &b, 1, 0) == 1 && tarvBenchSendAll(fd, &b, 1);) {
      }
    } else if (what == 'u') {
      std::vector<char> buf(kChunk);
      std::uint64_t total = 0;
      for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) total += std::uint64_t(n);
      (void)tarvBenchSendAll(fd, &total, sizeof total);
    } else if (what == 'd') {
      std::uint64_t left = 0;
      if (tarvBenchReadAll(fd, &left, sizeof left)) {
        const std::vector<char> buf(kChunk, 'x');
        while (left > 0) {
          const std::size_t n = left < buf.size() ? std::size_t(left) : buf.size();
          if (!tarvBenchSendAll(fd, buf.data(), n)) break;
          left -= n;
        }
      }
    }
  }
  ::close(fd);
}

}  // namespace

tarvBenchOwnerService::tarvBenchOwnerService() {
  listener_ = tarv_test::listenLoopback(0, 512, &port_);
  acceptor_ = std::thread([this] {
    while (!stopping_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::thread(serve, fd).detach();
    }
  });
}

tarvBenchOwnerService::~tarvBenchOwnerService() {
  // Set before the shutdown, which wakes the blocked accept: the loop must then find the flag set,
  // or it would go round again and the join would wait.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
}

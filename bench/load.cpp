/*
 * Generates the benchmark's traffic through a forwarded port and times it on a steady clock. Each
 * connection sends the shell request and a mode byte, then follows the owner service's protocol
 * for that mode, so the two must change together. Any failure gives no result instead of a partial
 * one.
 */
#include "bench/load.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "bench/owner_service.h"
#include "bench/socket_io.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kChunk = 256 * 1024;

// The shell request and the mode byte in one write, as one small packet.
bool opens(int fd, char mode) {
  std::string first(kShellRequest);
  first += mode;
  return tarvBenchSendAll(fd, first.data(), first.size());
}

// Half-closing the socket marks the end of the data, and the service then answers with the number
// of bytes it read. Waiting for that count proves the data crossed the tunnel and was not merely
// buffered on this side.
bool upload(int port, std::uint64_t bytes) {
  const int fd = tarvBenchConnect(port);
  if (fd < 0) return false;
  const std::vector<char> buf(kChunk, 'u');
  bool ok = opens(fd, 'u');
  for (std::uint64_t left = bytes; ok && left > 0;) {
    // 600000 bytes go out as 262144, 262144 and 75712.
    const std::size_t n = left < buf.size() ? std::size_t(left) : buf.size();
    ok = tarvBenchSendAll(fd, buf.data(), n);
    left -= n;
  }
  ::shutdown(fd, SHUT_WR);
  std::uint64_t got = 0;
  ok = ok && tarvBenchReadAll(fd, &got, sizeof got) && got == bytes;
  ::close(fd);
  return ok;
}

bool download(int port, std::uint64_t bytes) {
  const int fd = tarvBenchConnect(port);
  if (fd < 0) return false;
  bool ok = opens(fd, 'd') && tarvBenchSendAll(fd, &bytes, sizeof bytes);
  std::vector<char> buf(kChunk);
  std::uint64_t got = 0;
  // Ends on the service's close or on an error alike; the byte count below tells them apart.
  for (ssize_t n; ok && (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) got += std::uint64_t(n);
  ::close(fd);
  return ok && got == bytes;
}

}  // namespace

std::optional<double> tarvBenchTransfer(int port, bool up, int connections, std::uint64_t total) {
  // `connections` must be at least 1. A remainder is dropped: 10 bytes over 3 connections move 9.
  const std::uint64_t each = total / std::uint64_t(connections);
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int i = 0; i < connections; ++i) {
    // A new thread starts in its creator's network namespace, so a caller inside a tarvBenchNetns
    // scope has these connect there too.
    threads.emplace_back([&] {
      if (!(up ? upload(port, each) : download(port, each))) ok = false;
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!ok) return std::nullopt;
  return seconds;
}

std::optional<std::vector<double>> tarvBenchNewConnections(int port, int count) {
  std::vector<double> out;
  out.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    const int fd = tarvBenchConnect(port);
    if (fd < 0) return std::nullopt;
    char answer = 0;
    const bool ok = opens(fd, 'e') && tarvBenchReadAll(fd, &answer, 1);
    // Recorded before the close, so that closing is not timed.
    out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ::close(fd);
    if (!ok || answer != 'e') return std::nullopt;
  }
  return out;
}

std::optional<std::vector<double>> tarvBenchEchoRoundTrips(int port, int count) {
  const int fd = tarvBenchConnect(port);
  if (fd < 0) return std::nullopt;
  // The opening's own round trip (the channel's) is not one of them.
  char answer = 0;
  bool ok = opens(fd, 'p') && tarvBenchSendAll(fd, "p", 1) && tarvBenchReadAll(fd, &answer, 1);
  std::vector<double> out;
  for (int i = 0; ok && i < count; ++i) {
    // The letter changes each time, so an answer that lags one byte behind fails the comparison.
    const char b = static_cast<char>('a' + i % 26);
    const auto start = Clock::now();
    ok = tarvBenchSendAll(fd, &b, 1) && tarvBenchReadAll(fd, &answer, 1) && answer == b;
    out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

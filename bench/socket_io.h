#pragma once
// Plain blocking loopback sockets for the benchmark's own ends. Linux only; no state.

#include <cstddef>
#include <cstdint>

// The benchmark listens with tarv_tunnel_test::listenLoopback.
// A connected socket to 127.0.0.1:port with TCP_NODELAY, whose reads and writes fail after
// 300 s without progress; -1 on failure.
[[nodiscard]] int tarvBenchConnect(int port);
// Writes all of it; false on failure.
[[nodiscard]] bool tarvBenchSendAll(int fd, const void* data, std::size_t n);
// Reads exactly n bytes; false at the end or on failure first.
[[nodiscard]] bool tarvBenchReadAll(int fd, void* data, std::size_t n);

#pragma once
// The engineer's side of the benchmark: plain loopback clients through a forwarded port to the
// owner service (owner_service.h). Linux only; every call blocks until it is done.

#include <cstdint>
#include <optional>
#include <vector>

// Moves `total` bytes over `connections` parallel connections, engineer to owner (up) or owner
// to engineer, and returns the seconds from the first connect to the last byte; nothing when a
// connection failed or lost bytes.
[[nodiscard]] std::optional<double> tarvBenchTransfer(int port, bool up, int connections,
                                                      std::uint64_t total);

// Opens `count` connections one after another, each sending one byte and waiting for the
// answer; the milliseconds from connect to answer of each. Nothing when one failed.
[[nodiscard]] std::optional<std::vector<double>> tarvBenchNewConnections(int port, int count);

// Opens one connection and sends one byte `count` times, each after the answer to the last; the
// milliseconds from each send to its answer. Nothing when it failed.
[[nodiscard]] std::optional<std::vector<double>> tarvBenchEchoRoundTrips(int port, int count);

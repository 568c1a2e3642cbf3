#pragma once
// The inodes of the TCP sockets listening on a port: from the kernel's sock_diag, or from
// /proc/net/tcp where that is missing.

#include <cstdint>
#include <set>

#include "base/error.h"

// Adds the inode of every TCP socket of this network namespace that listens on `port` on any
// local address, IPv4 or IPv6. Asks for listeners only, so the cost does not grow with the
// machine's other connections (a flood of TIME_WAIT rows makes /proc/net/tcp long). Fails when
// sock_diag cannot be used; the caller then reads /proc/net/tcp. Stateless; blocks briefly; any
// thread.
[[nodiscard]] tarvStatus tarvListeningSocketInodes(int port, std::set<std::uint64_t>& inodes);

// The same from /proc/net/tcp and /proc/net/tcp6, which list every connection of the namespace.
[[nodiscard]] tarvStatus tarvListeningInodesFromProc(int port, std::set<std::uint64_t>& inodes);

// tarvListeningSocketInodes, or tarvListeningInodesFromProc when sock_diag fails.
[[nodiscard]] tarvStatus tarvListenerInodes(int port, std::set<std::uint64_t>& inodes);

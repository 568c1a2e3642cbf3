#pragma once
// Reading Linux's TCP socket tables (/proc/net/tcp, /proc/net/tcp6) and /proc/PID/fd links.
// Pure over captured text so every target tests it; any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

#include "base/error.h"

// Adds the socket inode of every LISTEN row (state 0A) whose local port equals `port`.
// Fails with "invalid /proc/net/tcp" on a row it cannot read.
[[nodiscard]] tarvStatus tarvListeningInodes(std::string_view table, int port,
                                             std::set<std::uint64_t>& inodes);

// The inode of a "socket:[N]" link target; nothing for any other target.
[[nodiscard]] std::optional<std::uint64_t> tarvSocketInode(std::string_view linkTarget);

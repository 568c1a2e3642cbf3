#pragma once
// Which TCP ports listen on this host's IPv4 loopback, from the kernel's socket table: how a
// handler tells that the kit's forward (which sshd binds for the kit's login) is on this host.

#include <string_view>

// Whether the text of /proc/net/tcp has a socket listening on 127.0.0.1:`port`. Pure; any
// thread.
[[nodiscard]] bool tarvLoopbackListens(std::string_view procNetTcp, int port);

// The same for this network namespace's table now. Reads /proc; any thread.
[[nodiscard]] bool tarvLoopbackListening(int port);

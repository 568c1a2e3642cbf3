#pragma once
// Outgoing TCP connections under a context, with a connect time-out.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "platform/socket.h"
#include "platform/socket_poll.h"

// "host:port", the host in square brackets when it holds a colon (an IPv6 literal). Pure.
[[nodiscard]] std::string tarvJoinHostPort(std::string_view host, int port);

struct tarvHostPort {
  std::string host;
  int port = 0;
};
// The parts of "host:port" or "[v6 literal]:port"; the port is decimal, 1 to 65535. Pure.
[[nodiscard]] tarvResult<tarvHostPort> tarvSplitHostPort(std::string_view address);

// Connects to "host:port" (host name, IPv4 literal or bracketed IPv6 literal), trying each
// address of the name in turn. The socket is blocking, sends without delay (TCP_NODELAY) and is
// not inherited by child processes. Blocks until connected, `timeout` (name resolution included,
// on the context's clock) or the end of ctx, whichever comes first; the error names the address,
// and wraps the context's error when ctx ended. Any thread.
[[nodiscard]] tarvResult<tarvSocket> tarvTcpConnect(const tarvContext& ctx,
                                                    std::string_view address, tarvDuration timeout);

// Turns on TCP keepalive probes: the first after `idle` without traffic, then one every
// `interval`; the system reports the connection broken once `count` probes went unanswered (on
// Windows the count is the system's own where it cannot be set). Never blocks; any thread.
[[nodiscard]] tarvStatus tarvSetTcpKeepalive(const tarvSocket& socket, tarvDuration idle,
                                             tarvDuration interval, int count);

// A connect begun without blocking, for a caller that waits in its own poll loop and keeps its
// own time limit. Owns the socket until the connect is made. Move-only; one thread at a time.
class tarvTcpConnecting {
 public:
  // Starts connecting to "ip:port" (numeric hosts only: a name lookup would block). Never blocks.
  [[nodiscard]] static tarvResult<tarvTcpConnecting> start(std::string_view address);

  // What to wait for: the socket turning writable, as it does once the connect is settled.
  [[nodiscard]] tarvPollItem pollItem() const;
  // Never blocks. The socket once connected (non-blocking, TCP_NODELAY, not inherited), nothing
  // while the connect goes on, or the error that names the address. After a socket or an error
  // nothing is left to check.
  [[nodiscard]] tarvResult<std::optional<tarvSocket>> check();

 private:
  tarvTcpConnecting(std::string prefix, tarvSocket socket)
      : prefix_(std::move(prefix)), socket_(std::move(socket)) {}
  std::string prefix_;
  tarvSocket socket_;
};

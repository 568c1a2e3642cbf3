#pragma once
// A listening TCP socket on a local address.

#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "platform/socket.h"

// Owns one listening socket (not inherited by child processes) and closes it on destruction.
// Move-only; accept() may be called from one thread at a time.
class tarvTcpListener {
 public:
  // Listens on a numeric address ("127.0.0.1", "::1") and port; port 0 takes a free one.
  [[nodiscard]] static tarvResult<tarvTcpListener> listen(std::string_view host, int port,
                                                          int backlog = 16);

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const tarvSocket& socket() const { return socket_; }
  // Blocks until a connection arrives or ctx ends (a connection already waiting is taken even
  // then); the connection is blocking.
  [[nodiscard]] tarvResult<tarvSocket> accept(const tarvContext& ctx) const;

 private:
  tarvTcpListener(tarvSocket socket, int port) : socket_(std::move(socket)), port_(port) {}
  tarvSocket socket_;
  int port_ = 0;
};

#pragma once
// The guard of one relay link's network connection: any task may close it at any moment.

#include <mutex>

#include "base/signal.h"
#include "platform/socket.h"

// Shared (std::shared_ptr) by the step that dials, the dial's watcher, and in a tunnel run the
// keepalive, the watchdog and the clean-up. Every method may be called from any thread and
// never blocks. The guard holds its own handle on the connection, never the one the SSH client
// reads and writes, so that closing it cannot touch a number the client has already closed.
class tarvConnection {
 public:
  tarvConnection() = default;
  tarvConnection(const tarvConnection&) = delete;
  tarvConnection& operator=(const tarvConnection&) = delete;
  ~tarvConnection();

  // Keeps the connection; false, with the connection closed at once, once close() was called.
  bool set(tarvSocket connection);
  // Breaks the kept connection under every blocked read, write and wait on any handle of it,
  // releases it, and closes closedSignal(). Later calls do nothing more.
  void close();
  [[nodiscard]] bool closed() const;
  // Closed by the first close(); I/O loops subscribe their wake-up to it.
  [[nodiscard]] const tarvSignal& closedSignal() const { return closedSignal_; }

 private:
  mutable std::mutex mu;
  tarvSocket conn;
  bool closed_ = false;
  tarvSignal closedSignal_;
};

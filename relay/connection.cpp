#include "relay/connection.h"

#include <utility>

tarvConnection::~tarvConnection() {
  // The last owner is going: whatever it still holds ends with it.
  conn.interrupt();
}

bool tarvConnection::set(tarvSocket connection) {
  std::lock_guard lock(mu);
  if (closed_) {
    connection.interrupt();
    return false;  // the connection closes as it goes out of scope
  }
  conn = std::move(connection);
  return true;
}

void tarvConnection::close() {
  {
    std::lock_guard lock(mu);
    closed_ = true;
    conn.interrupt();
    conn.reset();
  }
  // Outside the lock: subscribers wake their loops, and may look at closed().
  closedSignal_.close();
}

bool tarvConnection::closed() const {
  std::lock_guard lock(mu);
  return closed_;
}

#include "adb/port_ownership.h"

#include "platform/port_owners.h"

bool tarvServerOwnsPort(const std::shared_ptr<tarvAdbServer>& server, int port) {
  if (!server) return false;
  if (server->exited() || !server->holdAlive()) return false;
  auto owners = tarvPortOwners(port);
  if (!owners) return false;
  if (owners->size() != 1 || owners->front() != server->pid()) return false;
  // The identifier stays the server's only while the hold is open and the process lives.
  return !server->exited() && server->holdAlive();
}

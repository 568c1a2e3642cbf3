/*
 * Keeps the servers it is given, kills the latest accepted one on stop() and stops them all in
 * stopAll().
 */
#include "adb/adb_server.h"

tarvResources::tarvResources(tarvClock& clock)
    : ctx_(tarvWithCancel(tarvContext::background(clock))) {}

bool tarvResources::setServer(const std::shared_ptr<tarvAdbServer>& server) {
  std::lock_guard lock(mu_);
  all_.push_back(server);
  if (ctx_.context().done()) {
    server->kill();
    return false;
  }
  server_ = server;
  return true;
}

void tarvResources::markUnconfirmed() {
  std::lock_guard lock(mu_);
  unconfirmed_ = true;
}

void tarvResources::stop() {
  // Cancelled before the lock is taken: setServer() then either sees the cancel or has already
  // stored the server that is killed below.
  ctx_.cancel();
  std::lock_guard lock(mu_);
  if (server_) server_->kill();
}

bool tarvResources::stopAll() {
  std::vector<std::shared_ptr<tarvAdbServer>> all;
  bool unconfirmed;
  {
    std::lock_guard lock(mu_);
    all = all_;
    unconfirmed = unconfirmed_;
  }
  bool stopped = !unconfirmed;
  for (const auto& server : all) {
    if (!server->stop()) stopped = false;
  }
  return stopped;
}

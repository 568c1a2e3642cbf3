#include "relay/keepalive.h"

#include <libssh/libssh.h>
#include <libssh/server.h>

#include "relay/remote_forward.h"

bool tarvSshKeepaliveLink::broken() const {
  return client_.guard()->closed() ||
         (ssh_get_status(client_.get()) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

tarvStatus tarvSshKeepaliveLink::send() {
  if (broken()) return tarvFail(client_.error("ssh: keepalive"));
  // Queues the request and returns at once in non-blocking mode; its own answer is dropped.
  (void)ssh_send_keepalive(client_.get());
  if (broken()) return tarvFail(client_.error("ssh: keepalive"));
  return {};
}

std::optional<tarvStatus> tarvSshKeepaliveLink::reply() {
  // With a request unanswered this only reads back the shared state, and resets it once the
  // answer is there.
  const int rc = port_ == 0
                     ? ssh_channel_cancel_forward(client_.get(), kTarvForwardHost, 0)
                     : ssh_channel_listen_forward(client_.get(), kTarvForwardHost, port_, nullptr);
  if (rc == SSH_AGAIN) return std::nullopt;
  if (rc == SSH_OK) return tarvStatus{};
  // A failure answer is an answer: the relay is there.
  if (!broken() && ssh_get_error_code(client_.get()) == SSH_REQUEST_DENIED) return tarvStatus{};
  return tarvStatus(tarvFail(client_.error("ssh: keepalive")));
}

tarvKeepalive::tarvKeepalive(tarvClock& clock, std::shared_ptr<tarvConnection> guard,
                             tarvKeepaliveLink& link, tarvDuration period)
    : guard_(std::move(guard)), link_(link), ticker_(clock, period) {}

tarvSubscription tarvKeepalive::onTick(std::function<void()> fn) const {
  return ticker_.ticks().onItem(std::move(fn));
}

void tarvKeepalive::fail(tarvError why) {
  failure_ = std::move(why);
  ticker_.stop();
  guard_->close();
}

bool tarvKeepalive::step() {
  if (failure_) return false;
  if (pending_) {
    if (auto answer = link_.reply()) {
      pending_ = false;
      if (!*answer) {
        fail(answer->error());
        return false;
      }
      missed_ = 0;
    }
  }
  if (!ticker_.ticks().tryReceive()) return true;
  if (++missed_ >= kMissedLimit) {
    fail(tarvError("ssh: keepalive: the relay stopped answering"));
    return false;
  }
  if (pending_) return true;
  pending_ = true;
  if (auto sent = link_.send(); !sent) {
    fail(sent.error());
    return false;
  }
  return true;
}

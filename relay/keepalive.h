#pragma once
// Keepalives on a tunnel's relay connection: at most one request out, and the guard closed once
// the relay has stopped answering.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/error.h"
#include "base/subscription.h"
#include "base/ticker.h"
#include "relay/connection.h"
#include "relay/ssh_client.h"

// What the keepalive needs of an SSH connection. Used on the connection's I/O loop thread only;
// never blocks.
class tarvKeepaliveLink {
 public:
  virtual ~tarvKeepaliveLink() = default;
  // Sends one "keepalive@openssh.com" global request with want-reply; the error once the
  // connection is broken.
  [[nodiscard]] virtual tarvStatus send() = 0;
  // The answer to the request sent last: nothing while none has come; success for the relay's
  // success and failure answers alike; the error once the connection is broken.
  [[nodiscard]] virtual std::optional<tarvStatus> reply() = 0;
};

// The link over a non-blocking libssh session that holds the remote forward for 127.0.0.1 and
// `forwardPort`. libssh keeps one state for all global requests of a session and has no call
// that reports a keepalive answer; the state is read back through the forward request, which
// sends nothing while a request is unanswered (and at worst asks again for the forward the
// session already holds). Borrows the client. I/O loop thread only.
// A connection that holds no forward (the claim wait) reads the state back through the cancel
// of a forward for port 0, which likewise sends nothing while a request is unanswered, and at
// worst draws a failure answer.
class tarvSshKeepaliveLink final : public tarvKeepaliveLink {
 public:
  tarvSshKeepaliveLink(const tarvSshClient& client, int forwardPort)
      : client_(client), port_(forwardPort) {}
  explicit tarvSshKeepaliveLink(const tarvSshClient& client) : client_(client), port_(0) {}
  [[nodiscard]] tarvStatus send() override;
  [[nodiscard]] std::optional<tarvStatus> reply() override;

 private:
  [[nodiscard]] bool broken() const;
  const tarvSshClient& client_;
  int port_;  // 0: no forward held
};

// Keeps one relay connection alive. A tick comes every `period` (15 s), the first one period
// after construction; at a tick the missed count grows by one, and a request goes out unless one
// is still unanswered. An answer clears the count; the third tick without one, or a broken
// connection, closes the guard. Owned and stepped by the I/O loop of the connection; the ticks
// run on `clock`, which must outlive it. Not movable.
class tarvKeepalive {
 public:
  static constexpr std::chrono::seconds kPeriod{15};
  static constexpr int kMissedLimit = 3;

  tarvKeepalive(tarvClock& clock, std::shared_ptr<tarvConnection> guard, tarvKeepaliveLink& link,
                tarvDuration period = kPeriod);

  // Calls fn after every tick (to wake the loop); see tarvSubscription. Any thread.
  [[nodiscard]] tarvSubscription onTick(std::function<void()> fn) const;
  // Takes an answer that has come and a tick that waits. False once it has closed the guard,
  // and ever after. Never blocks.
  bool step();
  [[nodiscard]] bool pending() const { return pending_; }
  [[nodiscard]] int missed() const { return missed_; }
  // Why it closed the guard; nothing while it has not.
  [[nodiscard]] const std::optional<tarvError>& failure() const { return failure_; }

 private:
  void fail(tarvError why);
  std::shared_ptr<tarvConnection> guard_;
  tarvKeepaliveLink& link_;
  tarvTicker ticker_;
  bool pending_ = false;
  int missed_ = 0;
  std::optional<tarvError> failure_;
};

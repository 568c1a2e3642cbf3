#pragma once
// Owner of one dialled SSH connection, driven without blocking inside libssh.

#include <libssh/libssh.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/subscription.h"
#include "platform/socket_poll.h"
#include "relay/connection.h"

// Owns a libssh session in non-blocking mode, its socket (a handle separate from the guard's)
// and the subscriptions that wake its waits. libssh allows one thread per session at a time:
// one thread drives it (registration, one claim-wait attempt, or a tunnel's I/O loop); other
// threads reach it only through the guard. Whatever the relay sends that the kit did not ask
// for and no callback takes (a channel open, a request) is refused as it arrives, in every
// phase. Move-only. Destroy every channel first.
class tarvSshClient {
 public:
  // Takes the session, whose socket libssh already owns.
  tarvSshClient(ssh_session session, std::shared_ptr<tarvConnection> guard, tarvPollWaker waker);
  tarvSshClient(tarvSshClient&&) noexcept = default;
  tarvSshClient& operator=(tarvSshClient&&) noexcept = default;
  ~tarvSshClient() = default;

  [[nodiscard]] ssh_session get() const { return session_.get(); }
  [[nodiscard]] const std::shared_ptr<tarvConnection>& guard() const { return guard_; }
  // Woken when the guard closes; an I/O loop may add its own sources to it.
  [[nodiscard]] const tarvPollWaker& waker() const { return waker_; }
  // Keeps `sub` (a watcher of a context, say) alive as long as this client.
  void keep(tarvSubscription sub);

  // What an I/O loop adds to its poll set for libssh: the socket libssh uses now (read always,
  // write while libssh has output queued). The socket is invalid once libssh has closed it.
  [[nodiscard]] tarvPollItem pollItem() const;
  // What the I/O loop's poll found on pollItem()'s socket, for the next receive().
  void polled(const tarvPollItem& item) const { polled_ = item; }
  // The next receive() reads and flushes nothing: for a round of the loop that needs no poll.
  void skipPoll() const { polled_ = pollItem(); }
  // Lets libssh read and flush what the last polled() found, without polling the socket again
  // (or, with no poll since the last receive, after a poll that does not wait); every channel's
  // callbacks are served on the way. Never blocks. The error once the connection has failed.
  [[nodiscard]] tarvStatus receive() const;
  // Blocks until libssh's socket can move or the guard closes; the error once the guard is
  // closed or libssh has lost its socket.
  [[nodiscard]] tarvStatus wait() const;
  // Calls op (a libssh call returning SSH_AGAIN while it cannot finish) until it finishes,
  // waiting in between; its last answer, or the error of wait().
  template <class Op>
  [[nodiscard]] tarvResult<int> drive(Op op, int again = SSH_AGAIN) const {
    for (;;) {
      const int rc = op();
      if (rc != again) return rc;
      if (auto st = wait(); !st) return tarvFail(st.error());
    }
  }
  // Packets libssh has taken in so far. What a packet brings may wait in libssh, where the socket
  // no longer shows it: a loop sleeps only after a round in which this did not change.
  [[nodiscard]] std::uint64_t packetsReceived() const { return received_->in_packets; }
  // "what: " and libssh's text for the session's last error, or the closed text when the guard
  // was closed.
  [[nodiscard]] tarvError error(std::string_view what) const;

 private:
  struct SessionFree {
    void operator()(ssh_session s) const;
  };
  // libssh keeps its address until the session is freed: declared first, freed after it.
  std::unique_ptr<ssh_counter_struct> received_;
  std::unique_ptr<ssh_session_struct, SessionFree> session_;
  std::shared_ptr<tarvConnection> guard_;
  tarvPollWaker waker_;
  tarvSubscription wake_;
  std::vector<tarvSubscription> kept_;
  mutable std::optional<tarvPollItem> polled_;
};

// The error of a relay connection that was closed under its I/O.
[[nodiscard]] tarvError tarvConnectionClosedError();

// libssh's process-wide start (its static form needs one); false when it failed. Any thread.
[[nodiscard]] bool tarvSshReady();

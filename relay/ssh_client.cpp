#include "relay/ssh_client.h"

#include <libssh/server.h>

#include <chrono>
#include <string>

bool tarvSshReady() {
  static const bool ready = ssh_init() == SSH_OK;
  return ready;
}

tarvError tarvConnectionClosedError() {
  return tarvError("relay connection closed");
}

namespace {
// What no callback took: channel opens, global and channel requests the relay sends unasked.
// Each is answered at once with a refusal (1 asks libssh for its default reply); left alone,
// libssh would queue every one of them for the session's lifetime.
int refuseUnasked(ssh_session /*session*/, ssh_message /*message*/, void* /*data*/) {
  return 1;
}
}  // namespace

void tarvSshClient::SessionFree::operator()(ssh_session s) const {
  // No ssh_disconnect: it forgets a socket handed in with SSH_OPTIONS_FD without closing it,
  // while ssh_free closes it unless libssh closed it already after an I/O failure.
  ssh_free(s);
}

tarvSshClient::tarvSshClient(ssh_session session, std::shared_ptr<tarvConnection> guard,
                             tarvPollWaker waker)
    : received_(std::make_unique<ssh_counter_struct>()),
      session_(session),
      guard_(std::move(guard)),
      waker_(std::move(waker)) {
  ssh_set_message_callback(session_.get(), &refuseUnasked, nullptr);
  ssh_set_counters(session_.get(), nullptr, received_.get());
  wake_ = guard_->closedSignal().subscribe(waker_.notifier());
}

void tarvSshClient::keep(tarvSubscription sub) {
  kept_.push_back(std::move(sub));
}

tarvPollItem tarvSshClient::pollItem() const {
  tarvPollItem item;
  // Asked afresh each time: libssh closes its socket when an I/O call fails, and the number
  // may belong to something else by now.
  const socket_t fd = ssh_get_fd(session_.get());
  item.socket = fd == SSH_INVALID_SOCKET ? kTarvInvalidSocket : static_cast<tarvNativeSocket>(fd);
  item.wantRead = true;
  item.wantWrite = (ssh_get_poll_flags(session_.get()) & SSH_WRITE_PENDING) != 0;
  return item;
}

tarvStatus tarvSshClient::receive() const {
  tarvPollItem item = std::exchange(polled_, std::nullopt).value_or(tarvPollItem{});
  if (item.socket == kTarvInvalidSocket) {
    item = pollItem();
    if (item.socket == kTarvInvalidSocket) return tarvFail(error("ssh"));
    if (auto p = tarvPoll({&item, 1}, waker_, std::chrono::milliseconds(0)); !p)
      return tarvFail(p.error());
  }
  if (!item.readable && !item.writable) return {};
  if (ssh_session_handle_ready(session_.get(), item.readable ? 1 : 0, item.writable ? 1 : 0) ==
      SSH_ERROR)
    return tarvFail(error("ssh: read"));
  return {};
}

tarvStatus tarvSshClient::wait() const {
  if (guard_->closed()) return tarvFail(tarvConnectionClosedError());
  tarvPollItem item = pollItem();
  if (item.socket == kTarvInvalidSocket) return tarvFail(error("ssh"));
  if (auto polled = tarvPoll({&item, 1}, waker_); !polled) return tarvFail(polled.error());
  if (guard_->closed()) return tarvFail(tarvConnectionClosedError());
  return {};
}

tarvError tarvSshClient::error(std::string_view what) const {
  if (guard_->closed()) return tarvWrap(what, tarvConnectionClosedError());
  const char* text = ssh_get_error(session_.get());
  std::string message = text != nullptr && *text != '\0' ? text : "connection failed";
  return tarvError(std::string(what) + ": " + message);
}

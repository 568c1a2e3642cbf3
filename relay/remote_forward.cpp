#include "relay/remote_forward.h"

#include <string>
#include <utility>

#include "platform/tcp_connect.h"

void tarvChannelFree::operator()(ssh_channel channel) const {
  // In non-blocking mode both only queue what they send.
  ssh_channel_close(channel);
  ssh_channel_free(channel);
  if (from != nullptr) from->freed();
}

void tarvForwardInbox::freed() {
  --live_;
  crowded_ = false;
}

tarvForwardInbox::tarvForwardInbox(int port) : port_(port) {
  ssh_callbacks_init(&callbacks_);
  callbacks_.userdata = this;
  callbacks_.channel_open_request_forwarded_tcpip_function = &tarvForwardInbox::onForwarded;
}

ssh_channel tarvForwardInbox::onForwarded(ssh_session session, const char* host, int port,
                                          const char* /*origin*/, int /*originPort*/, void* self) {
  auto* inbox = static_cast<tarvForwardInbox*>(self);
  // Only the relay can ask, and it may bring only what the kit asked it to listen for; anything
  // else would reach the private adb server on the relay's say-so.
  if (!inbox->open_ || host == nullptr || !inbox->admits(host, port)) {
    ++inbox->refused_;
    return nullptr;  // libssh answers with an open failure
  }
  if (inbox->live_ >= kMaxChannels) {
    if (!inbox->crowded_) inbox->newBurst_ = true;
    inbox->crowded_ = true;
    return nullptr;
  }
  ssh_channel channel = ssh_channel_new(session);
  if (channel != nullptr) {
    inbox->arrived_.push_back(channel);
    ++inbox->live_;
  }
  return channel;
}

namespace {
bool connectionLost(ssh_session session) {
  return (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}
}  // namespace

tarvResult<std::unique_ptr<tarvRemoteForward>> tarvRemoteForward::request(
    const tarvSshClient& client, tarvForwardInbox& inbox) {
  const std::string what =
      "ssh: remote forward " + tarvJoinHostPort(kTarvForwardHost, inbox.port());
  // libssh would send the port cut to 16 bits.
  if (!tarvValidPort(inbox.port())) return tarvFail(what + ": port out of range");
  ssh_session session = client.get();
  if (ssh_set_callbacks(session, &inbox.callbacks_) != SSH_OK) return tarvFail(client.error(what));
  // Open before the request: the relay may bring a connection as soon as it has granted it.
  inbox.open_ = true;
  std::unique_ptr<tarvRemoteForward> forward(new tarvRemoteForward(session, inbox));
  auto rc = client.drive(
      [&] { return ssh_channel_listen_forward(session, kTarvForwardHost, inbox.port(), nullptr); });
  if (!rc) return tarvFail(tarvWrap(what, rc.error()));
  if (*rc != SSH_OK) return tarvFail(client.error(what));
  forward->granted_ = true;
  return forward;
}

tarvRemoteForward::~tarvRemoteForward() {
  inbox_.open_ = false;
  for (ssh_channel channel : inbox_.arrived_) tarvChannelFree{&inbox_}(channel);
  inbox_.arrived_.clear();
  if (granted_ && !connectionLost(session_)) {
    // Not awaited: closing the connection ends the forward as well. While a keepalive is
    // unanswered libssh sends nothing here, since it keeps one state for all global requests.
    (void)ssh_channel_cancel_forward(session_, kTarvForwardHost, inbox_.port());
    (void)ssh_blocking_flush(session_, 0);
  }
}

std::vector<tarvForwardedChannel> tarvRemoteForward::take() {
  std::vector<tarvForwardedChannel> out;
  out.reserve(inbox_.arrived_.size());
  for (ssh_channel channel : inbox_.arrived_) out.emplace_back(channel, tarvChannelFree{&inbox_});
  inbox_.arrived_.clear();
  return out;
}

bool tarvRemoteForward::crowdedSince() {
  return std::exchange(inbox_.newBurst_, false);
}

#include "relay/copy_tunnel.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

char* tarvCopyTunnel::Pipe::space(std::size_t want) {
  if (!data) data.reset(new char[kBufferSize]);
  if (room() < want && begin > 0) {
    std::memmove(data.get(), data.get() + begin, end - begin);
    passed -= begin;
    end -= begin;
    begin = 0;
  }
  return data.get() + end;
}

void tarvCopyTunnel::Pipe::consumed(std::size_t n) {
  begin += n;
  if (begin == end) begin = passed = end = 0;
}

void tarvCopyTunnel::Pipe::done() {
  halfClosed = true;
  data.reset();
  begin = passed = end = 0;
}

tarvCopyTunnel::tarvCopyTunnel(const tarvContext& ctx, tarvForwardedChannel channel, int adbPort,
                               std::function<void()> wake, std::vector<std::string> allowedSerials,
                               std::function<void(const tarvAdbAction&)> act,
                               tarvDuration connectLimit, bool guarded)
    : channel_(std::move(channel)),
      guard_(std::move(allowedSerials)),
      guarded_(guarded),
      act_(std::move(act)) {
  ssh_callbacks_init(&callbacks_);
  callbacks_.userdata = this;
  callbacks_.channel_data_function = onData;
  if (channel_) ssh_set_channel_callbacks(channel_.get(), &callbacks_);
  auto started = tarvTcpConnecting::start(tarvJoinHostPort("127.0.0.1", adbPort));
  // No connect, no connection: the engineer's client sees the connection end.
  if (!started) {
    finished_ = true;
    return;
  }
  connecting_.emplace(std::move(*started));
  // On loopback the connect is mostly made by now; the limit's timer is for the rest.
  if (settleConnect()) return;
  connectExpired_ = std::make_shared<std::atomic<bool>>(false);
  connectTimer_ = ctx.clock().after(connectLimit, [expired = connectExpired_, wake] {
    expired->store(true);
    if (wake) wake();
  });
}

tarvCopyTunnel::~tarvCopyTunnel() {
  adb_.reset();
  // A closed channel lingers in libssh until the relay confirms; it must not call back here.
  if (channel_) ssh_remove_channel_callbacks(channel_.get(), &callbacks_);
  channel_.reset();
}

int tarvCopyTunnel::onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr,
                           void* self) {
  // A forwarded connection has no second stream: anything there is dropped.
  if (isStderr != 0) return static_cast<int>(len);
  return static_cast<int>(
      static_cast<tarvCopyTunnel*>(self)->take(static_cast<const char*>(data), len));
}

std::size_t tarvCopyTunnel::take(const char* data, std::size_t len) {
  Pipe& p = toAdb_;
  // libssh offers all it holds each time; until adb is connected it keeps it.
  pending_ = len;
  if (!connected_ || finished_ || holding_ || p.halfClosed || p.sourceEnded) return 0;
  char* at = p.space(std::min(len, kBufferSize));
  const std::size_t n = std::min(len, p.room());
  if (n == 0) return 0;
  std::memcpy(at, data, n);
  p.end += n;
  pending_ = len - n;
  unjudged_ = true;
  return n;
}

void tarvCopyTunnel::polled(const tarvPollItem& item) {
  if (item.readable) adbReadable_ = true;
}

bool tarvCopyTunnel::settleConnect() {
  auto settled = connecting_->check();
  if (settled && !*settled) {
    if (connectExpired_ && connectExpired_->load()) {
      connecting_.reset();
      finished_ = true;
      return true;
    }
    return false;
  }
  connecting_.reset();
  connectTimer_.reset();
  if (!settled) {
    finished_ = true;
    return true;
  }
  adb_ = std::move(**settled);
  connected_ = true;
  return true;
}

std::optional<tarvPollItem> tarvCopyTunnel::pollItem() const {
  if (finished_) return std::nullopt;
  if (connecting_) return connecting_->pollItem();
  if (!connected_ || !adb_.valid()) return std::nullopt;
  tarvPollItem item;
  item.socket = adb_.native();
  item.wantRead = roomFromAdb();
  item.wantWrite = toAdb_.queued() > 0 && !toAdb_.sinkFailed;
  if (!item.wantRead && !item.wantWrite) return std::nullopt;
  return item;
}

bool tarvCopyTunnel::roomFromAdb() const {
  const Pipe& p = toRelay_;
  if (p.sourceEnded || p.halfClosed) return false;
  if (guard_.readsServer()) return filteredRoom() > 0;
  return p.canTake();
}

bool tarvCopyTunnel::canMove() const {
  if (!connected_ || finished_) return false;
  const Pipe& in = toAdb_;
  if (!holding_ && !in.halfClosed && !in.sourceEnded &&
      (unjudged_ || (pending_ > 0 && in.canTake())))
    return true;
  return adbReadable_ && adb_.valid() && roomFromAdb();
}

std::size_t tarvCopyTunnel::filteredRoom() const {
  // What the guard gives out never exceeds what it holds and what comes now.
  const Pipe& p = toRelay_;
  const std::size_t room = p.data ? kBufferSize - (p.end - p.begin) : kBufferSize;
  const std::size_t held = guard_.heldFromServer();
  return room > held ? room - held : 0;
}

bool tarvCopyTunnel::judge() {
  Pipe& p = toAdb_;
  if (!guarding()) {
    p.passed = p.end;
    return true;
  }
  const std::string_view unjudged(p.data.get() + p.passed, p.end - p.passed);
  p.passed += guard_.fromEngineer(unjudged);
  if (p.sourceEnded) guard_.engineerEnded({p.data.get() + p.passed, p.end - p.passed});
  for (const auto& action : guard_.takeActions()) {
    if (act_) act_(action);
  }
  if (!guard_.refused()) return true;
  refuse();
  return false;
}

void tarvCopyTunnel::refuse() {
  // Nothing more reaches the server, and what it said before is moot: the engineer reads the
  // refusal alone, then the end.
  adb_.reset();
  toAdb_.done();
  Pipe& p = toRelay_;
  const std::string& answer = guard_.answer();
  p.begin = p.passed = p.end = 0;
  std::memcpy(p.space(answer.size()), answer.data(), answer.size());
  p.passed = p.end = answer.size();
  p.sourceEnded = true;
}

bool tarvCopyTunnel::pumpToAdb(bool holdRequests) {
  Pipe& p = toAdb_;
  if (p.halfClosed) return false;
  bool moved = false;
  ssh_channel channel = channel_.get();
  // A held request stays with the session; a stream past the guard makes no actions.
  holding_ = holdRequests && guarding();
  if (!holding_ && !p.sourceEnded && !pendingKnown_) {
    // What came before the callback could take it: asked once, handling packets on the way.
    pendingKnown_ = true;
    const int ready = ssh_channel_poll(channel, 0);
    if (ready > 0) pending_ = static_cast<std::size_t>(ready);
    if (ready == SSH_ERROR) p.sourceEnded = unjudged_ = true;
  }
  if (!holding_ && !p.sourceEnded) {
    // What take() could not hold waits in libssh's buffer; reading it there polls nothing.
    if (pending_ > 0) {
      char* at = p.space(std::min(pending_, kBufferSize));
      const std::size_t want = std::min(pending_, p.room());
      const int n =
          want == 0 ? 0 : ssh_channel_read_timeout(channel, at, static_cast<uint32_t>(want), 0, 0);
      if (n > 0) {
        p.end += static_cast<std::size_t>(n);
        pending_ -= std::min(pending_, static_cast<std::size_t>(n));
        unjudged_ = true;
      } else if (n == SSH_ERROR) {
        p.sourceEnded = unjudged_ = true;
      } else if (want > 0) {
        pending_ = 0;  // libssh had nothing after all
      }
    }
    if (!p.sourceEnded && pending_ == 0 &&
        (ssh_channel_is_eof(channel) != 0 || ssh_channel_is_closed(channel) != 0)) {
      p.sourceEnded = unjudged_ = true;
    }
  }
  if (unjudged_ && !holding_) {
    unjudged_ = false;
    moved = true;
    if (!judge()) return true;
  }
  if (p.queued() > 0 && !p.sinkFailed) {
    auto n = adb_.write({p.data.get() + p.begin, p.queued()});
    if (!n) {
      p.sinkFailed = true;
      moved = true;
    } else if (*n > 0) {
      p.consumed(*n);
      moved = true;
    }
  }
  if (p.sinkFailed || (p.sourceEnded && p.queued() == 0)) {
    (void)adb_.shutdownWrite();
    p.done();
    moved = true;
  }
  return moved;
}

bool tarvCopyTunnel::pumpToRelay(bool sshBusy) {
  Pipe& p = toRelay_;
  if (p.halfClosed) return false;
  bool moved = false;
  ssh_channel channel = channel_.get();
  // A channel the relay has closed takes nothing more.
  if (!p.sinkFailed && ssh_channel_is_closed(channel) != 0) {
    p.sinkFailed = true;
    moved = true;
  }
  if (!p.sourceEnded && adb_.valid() && adbReadable_) {
    // Until adb says something this direction holds no buffer; the first read lands here.
    std::array<char, 16 * 1024> first;
    char* at = p.data ? p.space() : first.data();
    std::size_t room = p.data ? p.room() : first.size();
    const bool filtered = guard_.readsServer();
    std::string kept;
    if (filtered) {
      at = first.data();
      room = std::min(first.size(), filteredRoom());
    }
    auto n = room == 0 ? tarvResult<std::size_t>(0) : adb_.read({at, room});
    // Less than asked for: the socket is empty now, and the next poll says when it is not.
    if (n && room > 0 && *n < room) adbReadable_ = false;
    if (!n) {
      p.sourceEnded = true;
      moved = true;
    } else if (*n > 0) {
      std::string_view came(at, *n);
      if (filtered) {
        guard_.fromServer(came, kept);
        came = kept;
      }
      if (at == first.data() && !came.empty())
        std::memcpy(p.space(came.size()), came.data(), came.size());
      p.end += came.size();
      p.passed = p.end;
      moved = true;
    }
  }
  if (p.queued() > 0 && !p.sinkFailed && !sshBusy) {
    const uint32_t window = ssh_channel_window_size(channel);
    if (window > 0) {
      const auto len = static_cast<uint32_t>(std::min<std::size_t>(p.queued(), window));
      const int n = ssh_channel_write(channel, p.data.get() + p.begin, len);
      if (n < 0) {
        p.sinkFailed = true;
        moved = true;
      } else if (n > 0) {
        p.consumed(static_cast<std::size_t>(n));
        moved = true;
      }
    }
  }
  if (p.sinkFailed || (p.sourceEnded && p.queued() == 0)) {
    if (!p.sinkFailed) (void)ssh_channel_send_eof(channel);
    p.done();
    moved = true;
  }
  return moved;
}

bool tarvCopyTunnel::pump(bool sshBusy, bool holdRequests) {
  if (finished_) return false;
  bool moved = false;
  if (!connected_) {
    moved = connecting_ && settleConnect();
    if (!connected_) return moved;
  }
  // Either direction may finish first; the other keeps flowing until it ends too.
  if (pumpToAdb(holdRequests)) moved = true;
  if (pumpToRelay(sshBusy)) moved = true;
  if (toAdb_.halfClosed && toRelay_.halfClosed) finished_ = true;
  return moved;
}

bool tarvCopyTunnel::waitingToSend() const {
  return connected_ && !finished_ && !toRelay_.halfClosed && !toRelay_.sinkFailed &&
         toRelay_.queued() > 0 && ssh_channel_window_size(channel_.get()) > 0;
}

#include "relay/copy_tunnel.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/tcp_connect.h"

// The helper thread's result. Shared by the bridge and the thread, so a bridge that goes first
// leaves the thread to drop the connection alone.
struct tarvCopyTunnel::Connect {
  std::mutex mu;
  std::optional<tarvResult<tarvSocket>> result;
};

void tarvCopyTunnel::Pipe::consumed(std::size_t n) {
  begin += n;
  if (begin == end) {
    begin = end = 0;
  } else if (room() == 0) {
    std::memmove(data.data(), data.data() + begin, queued());
    end -= begin;
    begin = 0;
  }
}

tarvCopyTunnel::tarvCopyTunnel(const tarvContext& ctx, tarvForwardedChannel channel, int adbPort,
                               std::function<void()> wake, tarvDuration connectLimit)
    : channel_(std::move(channel)), connect_(std::make_shared<Connect>()) {
  const std::string address = tarvJoinHostPort("127.0.0.1", adbPort);
  try {
    std::thread([connect = connect_, ctx, address, connectLimit, wake = std::move(wake)] {
      auto socket = tarvTcpConnect(ctx, address, connectLimit);
      {
        std::lock_guard lock(connect->mu);
        connect->result = std::move(socket);
      }
      wake();
    }).detach();
  } catch (const std::system_error&) {
    // No thread, no connection: the engineer's client sees the connection end.
    finished_ = true;
  }
}

tarvCopyTunnel::~tarvCopyTunnel() {
  adb_.reset();
  channel_.reset();
}

bool tarvCopyTunnel::takeConnection() {
  std::optional<tarvResult<tarvSocket>> result;
  {
    std::lock_guard lock(connect_->mu);
    if (!connect_->result) return false;
    result = std::move(connect_->result);
  }
  if (!*result || !(*result)->setNonBlocking(true)) {
    finished_ = true;
    return true;
  }
  adb_ = std::move(**result);
  connected_ = true;
  return true;
}

std::optional<tarvPollItem> tarvCopyTunnel::pollItem() const {
  if (!connected_ || finished_) return std::nullopt;
  tarvPollItem item;
  item.socket = adb_.native();
  item.wantRead = !toRelay_.sourceEnded && toRelay_.room() > 0;
  item.wantWrite = toAdb_.queued() > 0 && !toAdb_.sinkFailed;
  if (!item.wantRead && !item.wantWrite) return std::nullopt;
  return item;
}

bool tarvCopyTunnel::pumpToAdb() {
  Pipe& p = toAdb_;
  if (p.halfClosed) return false;
  bool moved = false;
  ssh_channel channel = channel_.get();
  if (!p.sourceEnded && p.room() > 0) {
    const int n = ssh_channel_read_nonblocking(channel, p.data.data() + p.end,
                                               static_cast<uint32_t>(p.room()), 0);
    if (n > 0) {
      p.end += static_cast<std::size_t>(n);
      moved = true;
    } else if (n == SSH_EOF || n == SSH_ERROR) {
      p.sourceEnded = true;
      moved = true;
    }
  }
  if (p.queued() > 0 && !p.sinkFailed) {
    auto n = adb_.write({p.data.data() + p.begin, p.queued()});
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
    p.halfClosed = true;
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
  if (!p.sourceEnded && p.room() > 0) {
    auto n = adb_.read({p.data.data() + p.end, p.room()});
    if (!n) {
      p.sourceEnded = true;
      moved = true;
    } else if (*n > 0) {
      p.end += *n;
      moved = true;
    }
  }
  if (p.queued() > 0 && !p.sinkFailed && !sshBusy) {
    const uint32_t window = ssh_channel_window_size(channel);
    if (window > 0) {
      const auto len = static_cast<uint32_t>(std::min<std::size_t>(p.queued(), window));
      const int n = ssh_channel_write(channel, p.data.data() + p.begin, len);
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
    p.halfClosed = true;
    moved = true;
  }
  return moved;
}

bool tarvCopyTunnel::pump(bool sshBusy) {
  if (finished_) return false;
  bool moved = false;
  if (!connected_) {
    moved = takeConnection();
    if (!connected_) return moved;
  }
  // Either direction may finish first; the other keeps flowing until it ends too.
  if (pumpToAdb()) moved = true;
  if (pumpToRelay(sshBusy)) moved = true;
  if (toAdb_.halfClosed && toRelay_.halfClosed) finished_ = true;
  return moved;
}

bool tarvCopyTunnel::waitingToSend() const {
  return connected_ && !finished_ && !toRelay_.halfClosed && !toRelay_.sinkFailed &&
         toRelay_.queued() > 0 && ssh_channel_window_size(channel_.get()) > 0;
}

#pragma once
// One forwarded connection bridged to the private adb server.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "platform/socket.h"
#include "platform/socket_poll.h"
#include "relay/remote_forward.h"

// Owns one accepted forwarded channel and its connection to the private adb server at
// 127.0.0.1 on the adb port. The connection is made within `connectLimit` (3 s) on a helper
// thread that owns nothing but its result; if it fails the channel is closed and nothing is
// reported. Then each direction copies through its own 128 KiB buffer until its source ends or
// fails, and passes the end on as a half-close of its destination; the bridge is finished once
// both directions are. Destruction closes the adb connection, then the channel. Everything but
// the helper runs on the I/O loop thread of the channel's session and never blocks. Not movable.
class tarvCopyTunnel {
 public:
  static constexpr std::size_t kBufferSize = 128 * 1024;
  static constexpr std::chrono::seconds kConnectLimit{3};

  // `wake` is called (on the helper thread) once the connection is made or has failed.
  tarvCopyTunnel(const tarvContext& ctx, tarvForwardedChannel channel, int adbPort,
                 std::function<void()> wake, tarvDuration connectLimit = kConnectLimit);
  tarvCopyTunnel(const tarvCopyTunnel&) = delete;
  tarvCopyTunnel& operator=(const tarvCopyTunnel&) = delete;
  ~tarvCopyTunnel();

  // What to wait for on the adb connection, when there is anything.
  [[nodiscard]] std::optional<tarvPollItem> pollItem() const;
  // Moves what can move now. Data goes to the channel only while the session has no output
  // queued (`sshBusy`), so the session never buffers much beyond the socket. True when anything
  // moved or changed state.
  bool pump(bool sshBusy);
  // Data from adb waits for the relay, and the relay's window has room for it.
  [[nodiscard]] bool waitingToSend() const;
  [[nodiscard]] bool finished() const { return finished_; }

 private:
  // One direction's buffer: bytes [begin, end) wait to be written.
  struct Pipe {
    std::vector<char> data = std::vector<char>(kBufferSize);
    std::size_t begin = 0;
    std::size_t end = 0;
    bool sourceEnded = false;  // end of stream or a failure
    bool sinkFailed = false;
    bool halfClosed = false;  // the destination was closed for writing: this direction is done
    [[nodiscard]] std::size_t queued() const { return end - begin; }
    [[nodiscard]] std::size_t room() const { return data.size() - end; }
    void consumed(std::size_t n);
  };
  struct Connect;

  bool takeConnection();
  bool pumpToAdb();
  bool pumpToRelay(bool sshBusy);

  tarvForwardedChannel channel_;
  std::shared_ptr<Connect> connect_;
  tarvSocket adb_;
  bool connected_ = false;
  bool finished_ = false;
  Pipe toAdb_;
  Pipe toRelay_;
};

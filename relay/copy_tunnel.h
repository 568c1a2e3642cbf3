#pragma once
// One forwarded connection bridged to the private adb server.

#include <libssh/callbacks.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adb/adb_guard.h"
#include "base/clock.h"
#include "base/context.h"
#include "platform/socket.h"
#include "platform/socket_poll.h"
#include "platform/tcp_connect.h"
#include "relay/remote_forward.h"

// Owns one accepted forwarded channel and its connection to the private adb server at
// 127.0.0.1 on the adb port. The connection is started at once without blocking and settled in
// the I/O loop's wait; if it fails or is not made within `connectLimit` (3 s, on the context's
// clock) the channel is closed and nothing is reported. Until then the channel's data stays
// with the session. Then each direction copies through its own 128 KiB buffer, allocated once
// data comes, until its source ends or fails, and passes the end on as a half-close of its
// destination; the bridge is finished once both directions are. The engineer's requests pass
// the adb guard first (unless `guarded` is false: the benchmark's measure of its cost): a
// refused one is answered on the channel and the adb connection is closed at once. The
// engineer's data comes through the channel's data callback while the session handles its
// packets, so nothing here polls the relay; adb is read again only once a poll has found it
// readable. Destruction closes the adb connection, then the channel. Everything runs on the I/O
// loop thread of the channel's session and never blocks. Not movable.
class tarvCopyTunnel {
 public:
  static constexpr std::size_t kBufferSize = 128 * 1024;
  static constexpr std::chrono::seconds kConnectLimit{3};

  // `wake` is called (on the clock's thread) when the connect limit passes. `act` hears each of
  // the engineer's actions, on the I/O loop thread.
  tarvCopyTunnel(const tarvContext& ctx, tarvForwardedChannel channel, int adbPort,
                 std::function<void()> wake, std::vector<std::string> allowedSerials,
                 std::function<void(const tarvAdbAction&)> act,
                 tarvDuration connectLimit = kConnectLimit, bool guarded = true);
  tarvCopyTunnel(const tarvCopyTunnel&) = delete;
  tarvCopyTunnel& operator=(const tarvCopyTunnel&) = delete;
  ~tarvCopyTunnel();

  // What to wait for on the adb connection, when there is anything.
  [[nodiscard]] std::optional<tarvPollItem> pollItem() const;
  // What the I/O loop's poll found on pollItem()'s socket: adb is read again only once the
  // poll says it is readable, after a read that found less than it asked for.
  void polled(const tarvPollItem& item);
  // Moves what can move now. Data goes to the channel only while the session has no output
  // queued (`sshBusy`), so the session never buffers much beyond the socket. While
  // `holdRequests`, the engineer's bytes that the guard has still to read wait in the channel,
  // so no new action comes. True when anything moved or changed state.
  bool pump(bool sshBusy, bool holdRequests = false);
  // Data from adb waits for the relay, and the relay's window has room for it.
  [[nodiscard]] bool waitingToSend() const;
  // pump() has more to move without a poll: engineer's data that libssh holds, with room for
  // it, or an adb connection whose last read filled what it asked for.
  [[nodiscard]] bool canMove() const;
  [[nodiscard]] bool finished() const { return finished_; }

 private:
  // One direction's buffer: bytes [begin, end) wait to be written, of which [begin, passed) may
  // be; the rest waits for the guard.
  struct Pipe {
    std::unique_ptr<char[]> data;
    std::size_t begin = 0;
    std::size_t passed = 0;
    std::size_t end = 0;
    bool sourceEnded = false;  // end of stream or a failure
    bool sinkFailed = false;
    bool halfClosed = false;  // the destination was closed for writing: this direction is done
    [[nodiscard]] std::size_t queued() const { return passed - begin; }
    [[nodiscard]] std::size_t room() const { return data ? kBufferSize - end : 0; }
    // space() can make room now: nothing allocated yet, room at the end, or a written front.
    [[nodiscard]] bool canTake() const { return !data || room() > 0 || begin > 0; }
    // The end, with at least `want` bytes of room when the written front can make it.
    char* space(std::size_t want = 1);
    void consumed(std::size_t n);
    void done();
  };
  // libssh's channel data callback: takes what fits of the engineer's data as the session
  // handles the packet; what it leaves waits in libssh.
  static int onData(ssh_session session, ssh_channel channel, void* data, uint32_t len,
                    int isStderr, void* self);
  std::size_t take(const char* data, std::size_t len);
  // Moves an unsettled connect on; true when it settled or gave up.
  bool settleConnect();
  bool pumpToAdb(bool holdRequests);
  bool pumpToRelay(bool sshBusy);
  // Lets the guard look at what came from the engineer; false once it refused.
  bool judge();
  // How much may be read from adb while the guard filters its replies.
  [[nodiscard]] std::size_t filteredRoom() const;
  // The adb connection may be read: its direction is open and has room.
  [[nodiscard]] bool roomFromAdb() const;
  void refuse();
  [[nodiscard]] bool guarding() const {
    return guarded_ && (!guard_.engineerPassesThrough() || guard_.readsServer());
  }

  ssh_channel_callbacks_struct callbacks_{};
  tarvForwardedChannel channel_;
  std::optional<tarvTcpConnecting> connecting_;
  std::shared_ptr<std::atomic<bool>> connectExpired_;
  std::unique_ptr<tarvTimer> connectTimer_;
  tarvSocket adb_;
  tarvAdbGuard guard_;
  bool guarded_;
  std::function<void(const tarvAdbAction&)> act_;
  bool connected_ = false;
  bool finished_ = false;
  Pipe toAdb_;
  Pipe toRelay_;
  // Bytes of the engineer's that libssh holds past what take() took; known once the first pump
  // after the connect has asked.
  std::size_t pending_ = 0;
  bool pendingKnown_ = false;
  bool unjudged_ = false;    // take() brought bytes the guard has not seen
  bool holding_ = false;     // the run is behind on events: requests wait in libssh
  bool adbReadable_ = true;  // adb may have something: its last read filled, or a poll said so
};

#pragma once
// The tunnel's remote forward on the relay, and the forwarded channels it brings in.

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "relay/ssh_client.h"

// The only address the kit asks the relay to listen on.
inline constexpr const char* kTarvForwardHost = "127.0.0.1";

// A TCP port the kit may listen on or accept a channel for. Pure.
[[nodiscard]] constexpr bool tarvValidPort(int port) {
  return port >= 1 && port <= 65535;
}

class tarvForwardInbox;

// Closes a forwarded channel without waiting and frees it, and tells the inbox it came from that
// it is gone; must run before the session is freed.
struct tarvChannelFree {
  tarvForwardInbox* from = nullptr;
  void operator()(ssh_channel channel) const;
};
using tarvForwardedChannel = std::unique_ptr<ssh_channel_struct, tarvChannelFree>;

// Where libssh hands the relay's "forwarded-tcpip" channel requests for one session: a request
// for 127.0.0.1 and the session's port is accepted at once and kept here while fewer than
// kMaxChannels of its channels are open; any other is refused, as a standard SSH client does.
// libssh keeps the address of this object until the session is freed, so it is declared before
// the tarvSshClient and outlives it and every channel it accepted. Holds raw channels only until
// tarvRemoteForward takes or frees them. I/O loop thread only; not movable.
class tarvForwardInbox {
 public:
  // Far above what an adb client opens at once; each open channel costs a bridge with its
  // buffers and a connection to the adb server, so a relay that floods them is turned away.
  static constexpr int kMaxChannels = 256;

  explicit tarvForwardInbox(int port);
  tarvForwardInbox(const tarvForwardInbox&) = delete;
  tarvForwardInbox& operator=(const tarvForwardInbox&) = delete;
  ~tarvForwardInbox() = default;

  [[nodiscard]] int port() const { return port_; }
  // Whether a forwarded-tcpip request names exactly what the kit asked the relay to listen on.
  // Pure.
  [[nodiscard]] bool admits(std::string_view host, int port) const {
    return host == kTarvForwardHost && tarvValidPort(port) && port == port_;
  }
  // Requests refused because they named another address or port.
  [[nodiscard]] int refused() const { return refused_; }

 private:
  friend class tarvRemoteForward;
  friend struct tarvChannelFree;
  static ssh_channel onForwarded(ssh_session session, const char* host, int port,
                                 const char* origin, int originPort, void* self);
  void freed();
  int port_;
  bool open_ = false;  // between the forward's request and its cancel
  int refused_ = 0;
  int live_ = 0;           // channels accepted and not freed yet
  bool crowded_ = false;   // refusing at the cap; ends once a channel is freed
  bool newBurst_ = false;  // a refusal at the cap began since the owner last asked
  ssh_callbacks_struct callbacks_{};
  std::vector<ssh_channel> arrived_;
};

// Owns the relay's listener for the session: the "tcpip-forward" request for 127.0.0.1 and the
// inbox's port, cancelled on destruction without waiting for the answer (closing the connection
// ends it anyway). Frees the channels nobody took. Destroy it after the session's own channels
// and before the client. I/O loop thread only; not movable.
class tarvRemoteForward {
 public:
  // Asks the relay to listen; blocks until it answers or the guard closes. The error names the
  // address and says why (a port outside 1-65535, a refusal, or a broken connection).
  [[nodiscard]] static tarvResult<std::unique_ptr<tarvRemoteForward>> request(
      const tarvSshClient& client, tarvForwardInbox& inbox);
  tarvRemoteForward(const tarvRemoteForward&) = delete;
  tarvRemoteForward& operator=(const tarvRemoteForward&) = delete;
  ~tarvRemoteForward();

  // The channels accepted since the last call, oldest first. Never blocks.
  [[nodiscard]] std::vector<tarvForwardedChannel> take();
  // True once for each burst of channels refused at the inbox's cap: at its first refusal. A
  // burst ends when one of the open channels is freed. Never blocks.
  [[nodiscard]] bool crowdedSince();

 private:
  tarvRemoteForward(ssh_session session, tarvForwardInbox& inbox)
      : session_(session), inbox_(inbox) {}
  ssh_session session_;
  tarvForwardInbox& inbox_;
  bool granted_ = false;
};

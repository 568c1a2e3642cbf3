#pragma once
// The peers of the tunnel tests besides the relay stand-in: a fault proxy, a listener that hangs
// in place of adb, and the engineer's plain TCP clients. Linux only.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "relay/registration.h"
#include "relay/relay_config.h"
#include "relay/ssh_key.h"

namespace tarv_test {

// Runs a program to its end with a plain environment (PATH, this process's HOME, LANG): its exit
// status, standard output and standard error. Blocks.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};
[[nodiscard]] Ran runToEnd(const std::filesystem::path& program,
                           const std::vector<std::string>& args);

// A registered session: its key and the relay's answer.
struct Session {
  tarvSshKey key;
  tarvRegistration registration;
};
[[nodiscard]] tarvResult<Session> registerSession(const tarvRelayConfig& config,
                                                  const std::vector<std::string>& serials);

// Forwards connections from its own loopback port to a target port. blackHole() makes every
// connection, present and future, swallow what it is sent in both directions and never close:
// a link that died without a word. holdReplies() keeps what the target sends from then on;
// releaseAndCut() hands it to the client and closes at once, so the last words arrive together
// with the end. dropPresent() does to the connections made so far what blackHole() does, while
// later ones pass: a link that died and came back as a new connection. hasAllSent() tells when
// the proxy holds every byte the target has sent so far. Owns its threads; joins them on
// destruction.
class FaultProxy {
 public:
  explicit FaultProxy(int targetPort);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;
  [[nodiscard]] int port() const { return port_; }
  void blackHole() { blackHole_ = true; }
  void dropPresent() { deadBelow_ = accepted_.load(); }
  void holdReplies() { hold_ = true; }
  void releaseAndCut() { cut_ = true; }
  // Whether the target's side of every connection has nothing unacknowledged and the proxy's
  // side nothing unread: all the target sent has been forwarded, held or swallowed. Needs root
  // (sock_diag). Blocks while the proxy forwards what it read; any thread.
  [[nodiscard]] bool hasAllSent();

 private:
  // One proxied connection: the client's socket, the target's, and a lock the proxy holds from
  // reading the target's bytes until they are forwarded or held.
  struct Link {
    int client = -1;
    int server = -1;
    std::mutex reading;
  };
  void acceptLoop();
  void pipe(Link& link, int index);
  [[nodiscard]] bool dead(int index) const { return blackHole_ || index < deadBelow_; }
  int target_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> blackHole_{false};
  std::atomic<int> accepted_{0};   // connections accepted so far
  std::atomic<int> deadBelow_{0};  // those numbered below this are black holes
  std::atomic<bool> hold_{false};
  std::atomic<bool> cut_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::unique_ptr<Link>> links_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A loopback port that listens but never accepts, its queue already full: connects to it hang.
class StuckListener {
 public:
  StuckListener();
  ~StuckListener();
  StuckListener(const StuckListener&) = delete;
  StuckListener& operator=(const StuckListener&) = delete;
  [[nodiscard]] int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> queued_;
};

// A plain TCP client on the relay's side, as the engineer's tools are: connects to 127.0.0.1 at
// the port, sends the request, half-closes when asked, and reads until the end of the stream or
// the limit. Nothing when the connection failed; what came otherwise.
struct Exchange {
  bool connected = false;
  bool ended = false;  // the server ended its side before the limit
  std::string received;
  std::chrono::steady_clock::duration took{};
};
[[nodiscard]] Exchange exchange(int port, std::string_view request, bool halfClose,
                                std::chrono::milliseconds limit);

// A plain TCP client that asks for adb's host:track-devices at the port, as an engineer's or a
// watching tool does, and reads until the end of the stream, noting when what it received first
// held `needle` and when the stream ended. Owns its thread; destruction cuts and joins it.
class TrackClient {
 public:
  using Clock = std::chrono::steady_clock;
  TrackClient(int port, std::string needle);
  ~TrackClient();
  TrackClient(const TrackClient&) = delete;
  TrackClient& operator=(const TrackClient&) = delete;
  // The server answered OKAY and sent its first list.
  [[nodiscard]] bool listing() const;
  [[nodiscard]] std::optional<Clock::time_point> seen() const;
  [[nodiscard]] std::optional<Clock::time_point> ended() const;
  // Everything received so far.
  [[nodiscard]] std::string received() const;

 private:
  void read();
  int fd_ = -1;
  const std::string needle_;
  mutable std::mutex mu_;
  std::string received_;
  std::optional<Clock::time_point> seen_;
  std::optional<Clock::time_point> ended_;
  std::thread reader_;
};

// The process that reads process `pid`'s standard output pipe (for a relay shell, its sshd); 0
// when there is none or the output is no pipe. Needs root. Blocks on /proc; any thread.
[[nodiscard]] int outputReader(int pid);
// Whether process `pid` sleeps in poll: none of the files it waits on was ready when it went to
// sleep, and none has woken it since. Needs root. Any thread.
[[nodiscard]] bool asleepInPoll(int pid);

// A socket bound to 127.0.0.1 at `port` (0: any free one), listening with `backlog`; -1 on
// failure. `bound` gets the port.
[[nodiscard]] int listenLoopback(int port, int backlog, int* bound);
// A blocking socket connected to 127.0.0.1:port; -1 on failure.
[[nodiscard]] int connectLoopback(int port);

}  // namespace tarv_test

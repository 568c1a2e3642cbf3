#pragma once
// The guard between the engineer's adb client and the private adb server: it reads the client's
// requests, refuses those that reach beyond the scope, hides other devices from device lists,
// and names every action the engineer takes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One thing the engineer did. kind: "shell" (text: the command, empty for an interactive
// shell), "push", "pull", "list", "stat" (text: the device path), "unforward", "unreverse"
// (text: the local end, empty for all), "device" (any other device service), "refused" (text:
// the request and the rule). A plain value.
struct tarvAdbAction {
  std::string kind;
  std::string text;
  friend bool operator==(const tarvAdbAction&, const tarvAdbAction&) = default;
};

// The serial and the command of a "host-serial:" request's rest, split as adb's server splits
// them; false when the server fails to. Pure.
[[nodiscard]] bool tarvSplitHostSerial(std::string_view rest, std::string_view& serial,
                                       std::string_view& command);

// A pure state machine over the bytes of one adb connection, both directions. Requests pass
// whole or not at all, and only those on an allow-list of the host services that work on the
// scope, read as adb's server reads them; serials compare under simple case folding. Once the
// connection carries a device stream that needs no reading, both directions pass through
// untouched. Owns nothing but its state; never blocks; one thread at a time.
class tarvAdbGuard {
 public:
  static constexpr std::size_t kMaxRequest = 64 * 1024;

  explicit tarvAdbGuard(std::vector<std::string> allowedSerials);

  // Looks at the engineer's bytes not passed yet, oldest first (what an earlier call left is
  // given again, followed by what came since); returns how many of them may reach the server
  // now. Bytes of an unfinished request stay unpassed; the call that refuses, and every later
  // one, passes nothing.
  [[nodiscard]] std::size_t fromEngineer(std::string_view pending);
  // The engineer ended its side with `pending` unpassed: a request cut short is refused.
  void engineerEnded(std::string_view pending);
  // The request just read was refused: answer() goes to the engineer, then the connection ends;
  // nothing more goes to the server.
  [[nodiscard]] bool refused() const { return !answer_.empty(); }
  [[nodiscard]] const std::string& answer() const { return answer_; }

  // The engineer's bytes need no more reading: they may pass as they come.
  [[nodiscard]] bool engineerPassesThrough() const { return state_ == State::through; }
  // The server's bytes need reading (a device list is on its way).
  [[nodiscard]] bool readsServer() const {
    return list_ == List::status || list_ == List::frames || list_ == List::dropped;
  }
  // Reads the server's bytes; appends to `out` what the engineer may see: every device list
  // with the lines of devices other than the allowed ones dropped. A tracked list's frame that
  // filters to the one sent before is dropped, so a change among other devices shows nothing.
  void fromServer(std::string_view bytes, std::string& out);
  // How many server bytes fromServer keeps back, at most one reply frame.
  [[nodiscard]] std::size_t heldFromServer() const { return serverHeld_.size(); }

  // What the engineer did since the last call, in order.
  [[nodiscard]] std::vector<tarvAdbAction> takeActions();

 private:
  enum class State { host, device, sync, syncData, syncSetup, through };
  enum class List { none, status, frames, through, dropped };

  // One whole request from the server-side protocol; returns false when it is refused.
  bool hostRequest(std::string_view service);
  // `scopeNamed`: the request named an allowed serial ("host-serial:").
  bool hostCommand(std::string_view service, std::string_view command, bool scopeNamed);
  bool deviceService(std::string_view service);
  // One sync header (and its path); the bytes it spans, or 0 when more are needed.
  std::size_t syncRequest(std::string_view pending);
  bool allowed(std::string_view serial) const;
  void refuse(std::string_view request, std::string_view rule);
  void act(std::string kind, std::string text);
  // The frame the engineer may see of one list frame's body.
  [[nodiscard]] std::string filterFrame(std::string_view body) const;

  std::vector<std::string> allowed_;
  State state_ = State::host;
  std::size_t need_ = 0;        // pending bytes needed before the next look
  std::uint64_t dataLeft_ = 0;  // sync payload bytes that pass unread
  std::uint32_t setupId_ = 0;   // the id a v2 sync setup must repeat
  std::size_t setupSize_ = 0;
  std::string answer_;
  bool syncAnswer_ = false;  // refusals in the sync stream are answered in its framing
  List list_ = List::none;
  bool tracking_ = false;   // device lists keep coming
  bool sentFrame_ = false;  // a frame of this list went to the engineer: lastFrame_
  std::string lastFrame_;
  std::string serverHeld_;
  std::vector<tarvAdbAction> actions_;
};

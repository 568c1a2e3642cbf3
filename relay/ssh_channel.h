#pragma once
// Owner of one SSH session channel ("exec" or "shell") on a tarvSshClient.

#include <libssh/libssh.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "relay/capture.h"
#include "relay/ssh_client.h"

// Owns an ssh_channel and closes it (without waiting) on destruction, which must come before the
// client's. Used on the client's thread only. Move-only.
class tarvSshChannel {
 public:
  // What collect() gathers, at a fixed address for libssh's callbacks.
  struct Inbox;

  // Opens a session channel; blocks until the relay answers or the guard closes.
  [[nodiscard]] static tarvResult<tarvSshChannel> open(const tarvSshClient& client);
  tarvSshChannel(tarvSshChannel&&) noexcept = default;
  tarvSshChannel& operator=(tarvSshChannel&&) = delete;
  ~tarvSshChannel();

  [[nodiscard]] ssh_channel get() const { return channel_.get(); }

  // Runs a command (an "exec" request) or the account's shell (a "shell" request, no
  // terminal). Block until the relay accepts or refuses.
  [[nodiscard]] tarvStatus exec(const tarvSshClient& client, std::string_view command) const;
  [[nodiscard]] tarvStatus shell(const tarvSshClient& client) const;

  // From now on the channel's data is taken as libssh handles its packets, so readNow() no
  // longer polls the connection: whoever drives the session (tarvSshClient::receive()) fills
  // it. For an I/O loop that drives the session once per round.
  void collect();

  // Appends what the channel holds now of standard output (or error) to out, without waiting:
  // the count of bytes appended (0: nothing yet), or the eof error once the relay's output has
  // ended and nothing is left.
  [[nodiscard]] tarvResult<std::size_t> readNow(const tarvSshClient& client, std::string& out,
                                                bool stderrStream) const;
  // The same into a capture, which keeps only its first part; the count is of bytes read.
  [[nodiscard]] tarvResult<std::size_t> readNow(const tarvSshClient& client, tarvCapture& into,
                                                bool stderrStream) const;

  // Waits for the remote command to end: nothing for exit status 0, else the error that says
  // how it ended (a status, a signal, no status at all, or a broken connection).
  [[nodiscard]] tarvStatus result(const tarvSshClient& client) const;
  // The same without waiting, for an I/O loop: nothing while the end is not known yet.
  [[nodiscard]] std::optional<tarvStatus> resultNow(const tarvSshClient& client) const;

 private:
  struct ChannelFree {
    void operator()(ssh_channel c) const;
  };
  explicit tarvSshChannel(ssh_channel c);
  // Declared first: freed after the channel, which holds its address.
  std::unique_ptr<Inbox> inbox_;
  std::unique_ptr<ssh_channel_struct, ChannelFree> channel_;
};

#include "relay/ssh_channel.h"

#include <cstdlib>

void tarvSshChannel::ChannelFree::operator()(ssh_channel c) const {
  // In non-blocking mode both only queue what they send.
  ssh_channel_close(c);
  ssh_channel_free(c);
}

tarvResult<tarvSshChannel> tarvSshChannel::open(const tarvSshClient& client) {
  ssh_channel raw = ssh_channel_new(client.get());
  if (raw == nullptr) return tarvFail(client.error("ssh: new session"));
  tarvSshChannel channel(raw);
  auto rc = client.drive([&] { return ssh_channel_open_session(raw); });
  if (!rc) return tarvFail(tarvWrap("ssh: new session", rc.error()));
  if (*rc != SSH_OK) return tarvFail(client.error("ssh: new session"));
  return channel;
}

tarvStatus tarvSshChannel::exec(const tarvSshClient& client, std::string_view command) const {
  const std::string text(command);
  auto rc = client.drive([&] { return ssh_channel_request_exec(channel_.get(), text.c_str()); });
  if (!rc) return tarvFail(tarvWrap("ssh: exec", rc.error()));
  if (*rc != SSH_OK) return tarvFail(client.error("ssh: exec"));
  return {};
}

tarvStatus tarvSshChannel::shell(const tarvSshClient& client) const {
  auto rc = client.drive([&] { return ssh_channel_request_shell(channel_.get()); });
  if (!rc) return tarvFail(tarvWrap("ssh: shell", rc.error()));
  if (*rc != SSH_OK) return tarvFail(client.error("ssh: shell"));
  return {};
}

tarvResult<std::size_t> tarvSshChannel::readNow(const tarvSshClient& client, std::string& out,
                                                bool stderrStream) const {
  std::size_t total = 0;
  char buf[16384];
  for (;;) {
    const int n =
        ssh_channel_read_nonblocking(channel_.get(), buf, sizeof buf, stderrStream ? 1 : 0);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      total += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return total;
    if (n == SSH_EOF) {
      if (total > 0) return total;
      return tarvFail(tarvEofError());
    }
    return tarvFail(client.error("ssh: read"));
  }
}

tarvResult<std::size_t> tarvSshChannel::readNow(const tarvSshClient& client, tarvCapture& into,
                                                bool stderrStream) const {
  std::string chunk;
  auto got = readNow(client, chunk, stderrStream);
  into.append(chunk);
  return got;
}

tarvStatus tarvSshChannel::result(const tarvSshClient& client) const {
  for (;;) {
    if (auto ended = resultNow(client)) return *ended;
    if (auto st = client.wait(); !st) return tarvFail(tarvWrap("ssh: wait", st.error()));
  }
}

std::optional<tarvStatus> tarvSshChannel::resultNow(const tarvSshClient& client) const {
  uint32_t code = 0;
  char* signal = nullptr;
  int core = 0;
  const int rc = ssh_channel_get_exit_state(channel_.get(), &code, &signal, &core);
  if (rc == SSH_OK) {
    if (signal != nullptr) {
      std::string name = signal;
      ssh_string_free_char(signal);
      return tarvFail("relay command ended by signal " + name);
    }
    if (code != 0) return tarvFail("relay command exited with status " + std::to_string(code));
    return tarvStatus{};
  }
  if (rc == SSH_ERROR) return tarvFail(client.error("ssh: wait"));
  if (ssh_channel_is_closed(channel_.get()) != 0) {
    return tarvFail("relay command ended without an exit status");
  }
  return std::nullopt;
}

#include "relay/ssh_channel.h"

#include <libssh/callbacks.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

struct tarvSshChannel::Inbox {
  // What one stream holds until it is read; the rest waits in libssh, inside the channel's
  // window, so a reader that holds back holds the relay back too.
  static constexpr std::size_t kLimit = 64 * 1024;
  struct Stream {
    std::string text;
    bool behind = false;  // libssh holds more
  };
  ssh_channel_callbacks_struct callbacks{};
  Stream out;
  Stream err;
};

namespace {

int collectData(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* userdata) {
  auto* inbox = static_cast<tarvSshChannel::Inbox*>(userdata);
  auto& stream = is_stderr != 0 ? inbox->err : inbox->out;
  const std::size_t room =
      tarvSshChannel::Inbox::kLimit - std::min(stream.text.size(), tarvSshChannel::Inbox::kLimit);
  const std::size_t n = std::min<std::size_t>(len, room);
  stream.text.append(static_cast<const char*>(data), n);
  if (n < len) stream.behind = true;
  return static_cast<int>(n);
}

}  // namespace

tarvSshChannel::tarvSshChannel(ssh_channel c) : channel_(c) {}

tarvSshChannel::~tarvSshChannel() {
  // A closed channel lingers in libssh until the relay confirms; it must not call back here.
  if (inbox_ && channel_) ssh_remove_channel_callbacks(channel_.get(), &inbox_->callbacks);
}

void tarvSshChannel::collect() {
  if (inbox_) return;
  inbox_ = std::make_unique<Inbox>();
  ssh_callbacks_init(&inbox_->callbacks);
  inbox_->callbacks.userdata = inbox_.get();
  inbox_->callbacks.channel_data_function = collectData;
  // Whatever libssh buffered before is read first.
  inbox_->out.behind = inbox_->err.behind = true;
  ssh_set_channel_callbacks(channel_.get(), &inbox_->callbacks);
}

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
  if (inbox_) {
    auto& from = stderrStream ? inbox_->err : inbox_->out;
    std::size_t n = from.text.size();
    out.append(from.text);
    from.text.clear();
    // What the callback left in libssh: read while libssh's buffer fills the request, which
    // polls nothing; the callback takes the rest as it comes.
    for (char buf[16384]; std::exchange(from.behind, false);) {
      const int got = ssh_channel_read_timeout(channel_.get(), buf, sizeof buf, stderrStream, 0);
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
      n += static_cast<std::size_t>(got);
      from.behind = got == static_cast<int>(sizeof buf);
    }
    if (n > 0) return n;
    if ((ssh_get_status(client.get()) & SSH_CLOSED_ERROR) != 0)
      return tarvFail(client.error("ssh: read"));
    if (ssh_channel_is_eof(channel_.get()) != 0) return tarvFail(tarvEofError());
    return std::size_t{0};
  }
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

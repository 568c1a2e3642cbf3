#include "relay/dial.h"

#include <atomic>

#include "platform/null_device.h"
#include "platform/tcp_connect.h"

namespace {

constexpr std::string_view kRefused = "unable to authenticate";
constexpr auto kTcpKeepaliveIdle = std::chrono::seconds(15);
constexpr int kTcpKeepaliveCount = 3;

// The options of every relay session; the pinned key is the only trust, so nothing is read
// from the user's or the system's SSH files (on Windows other local users could write them).
tarvStatus configure(ssh_session session, const tarvRelayConfig& config, std::string_view account,
                     const std::string& ciphers) {
  const auto set = [&](enum ssh_options_e option, const void* value,
                       const char* name) -> tarvStatus {
    if (ssh_options_set(session, option, value) != SSH_OK) {
      return tarvFail(std::string("ssh: option ") + name + ": " + ssh_get_error(session));
    }
    return {};
  };
  const bool no = false;
  const long timeout = 20;
  const int port = config.RelayPort;
  const std::string user(account);
  const char* nothing = tarvNullDevice();
  // The host name only labels the session here: the kit makes the connection itself. libssh
  // refuses some names that resolve fine, and then a fixed label serves as well.
  if (ssh_options_set(session, SSH_OPTIONS_HOST, config.RelayHost.c_str()) != SSH_OK) {
    if (auto st = set(SSH_OPTIONS_HOST, "relay", "host"); !st) return st;
  }
  for (auto st : {set(SSH_OPTIONS_PROCESS_CONFIG, &no, "process-config"),
                  set(SSH_OPTIONS_PORT, &port, "port"), set(SSH_OPTIONS_USER, user.c_str(), "user"),
                  set(SSH_OPTIONS_SSH_DIR, nothing, "ssh-dir"),
                  set(SSH_OPTIONS_KNOWNHOSTS, nothing, "known-hosts"),
                  set(SSH_OPTIONS_GLOBAL_KNOWNHOSTS, nothing, "global-known-hosts"),
                  set(SSH_OPTIONS_HOSTKEYS, "ssh-ed25519", "host-keys"),
                  set(SSH_OPTIONS_CIPHERS_C_S, ciphers.c_str(), "ciphers"),
                  set(SSH_OPTIONS_CIPHERS_S_C, ciphers.c_str(), "ciphers"),
                  // Only for calls that would block; this session never blocks inside libssh.
                  set(SSH_OPTIONS_TIMEOUT, &timeout, "timeout")}) {
    if (!st) return st;
  }
  return {};
}

}  // namespace

// The relay takes the first of these it also supports, so the first is what the tunnel runs
// with. AES-GCM moves the most for the least CPU here. In two make bench runs (Release, 15
// logical CPUs, AMD EPYC; medians of 5 interleaved runs of 256 MiB per transfer) the kit's CPU
// seconds per GiB were 1.47 and 1.65 with aes256-gcm, 1.58 and 1.77 with aes128-gcm, 2.09 and
// 2.26 with chacha20-poly1305, and throughput with AES-GCM 1.3-1.8 times chacha20's. A third
// run, on 4 pinned CPUs, gave 1.33, 1.20 and 1.81. The two AES-GCM ciphers are level within the
// noise, one ahead in one run and the other in the next; the larger key costs nothing measurable.
const char* const kTarvCiphers =
    "aes256-gcm@openssh.com,aes128-gcm@openssh.com,chacha20-poly1305@openssh.com,aes256-ctr,"
    "aes192-ctr,aes128-ctr";

std::string tarvLimitText(tarvDuration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

std::string tarvRelayAddress(const tarvRelayConfig& config) {
  return tarvJoinHostPort(config.RelayHost, config.RelayPort);
}

bool tarvAuthenticationRefused(const tarvError& err) {
  return err.message().find(kRefused) != std::string::npos;
}

bool tarvAuthenticationRefused(const std::optional<tarvError>& err) {
  return err && tarvAuthenticationRefused(*err);
}

tarvResult<tarvSshClient> tarvDial(const tarvContext& ctx, std::string_view account,
                                   const tarvSshKey& signer,
                                   const std::shared_ptr<tarvConnection>& guard,
                                   const tarvRelayConfig& config, const tarvDialLimits& limits) {
  const std::string address = tarvRelayAddress(config);
  auto tcp = tarvTcpConnect(ctx, address, limits.connect);
  if (!tcp) return tarvFail(tcp.error());
  // A peer that vanished without a word (a router that lost its NAT entry) is reported by the
  // system too, on every relay connection, in the rhythm of the SSH keepalives. The duplicate
  // below shares the socket, and with it these options.
  if (auto st = tarvSetTcpKeepalive(*tcp, kTcpKeepaliveIdle, kTcpKeepaliveIdle, kTcpKeepaliveCount);
      !st) {
    guard->close();
    return tarvFail(tarvWrap("dial tcp " + address, st.error()));
  }

  // libssh gets a handle of its own, which it closes itself when an I/O call fails; the guard
  // keeps the original, so closing the guard never acts on a number libssh gave back.
  auto forSsh = tcp->duplicate();
  if (!forSsh) {
    guard->close();
    return tarvFail(tarvWrap("dial tcp " + address, forSsh.error()));
  }
  if (!guard->set(std::move(*tcp))) return tarvFail(tarvCancelledError());
  const auto fail = [&](tarvError e) -> tarvResult<tarvSshClient> {
    guard->close();
    return tarvFail(std::move(e));
  };
  // libssh keeps only the low 16 bits of a socket handed to it.
  if (forSsh->native() < 0 || forSsh->native() > 0xFFFF) {
    return fail(tarvError("ssh: socket handle " + std::to_string(forSsh->native()) +
                          " is out of the SSH client's range"));
  }

  auto watcher = ctx.onDone([guard] { guard->close(); });
  auto timedOut = std::make_shared<std::atomic<bool>>(false);
  auto timer = ctx.clock().after(limits.handshake, [guard, timedOut] {
    timedOut->store(true);
    guard->close();
  });
  const std::string what = "ssh: handshake with " + address;
  const auto failure = [&](const tarvError& e) -> tarvResult<tarvSshClient> {
    if (timedOut->load())
      return fail(tarvError(what + ": timed out after " + tarvLimitText(limits.handshake)));
    if (ctx.done()) return fail(tarvWrap(what, ctx.errOrCancelled()));
    return fail(e);
  };

  if (!tarvSshReady()) return fail(tarvError("ssh: the SSH library did not start"));
  auto waker = tarvPollWaker::create();
  if (!waker) return fail(tarvWrap(what, waker.error()));
  ssh_session raw = ssh_new();
  if (raw == nullptr) return fail(tarvError("ssh: out of memory"));
  tarvSshClient client(raw, guard, std::move(*waker));
  ssh_set_blocking(raw, 0);
  if (auto st = configure(raw, config, account, limits.ciphers); !st) return fail(st.error());
  const socket_t fd = static_cast<socket_t>(forSsh->native());
  if (ssh_options_set(raw, SSH_OPTIONS_FD, &fd) != SSH_OK) {
    return fail(tarvError(std::string("ssh: option fd: ") + ssh_get_error(raw)));
  }

  // From its first call ssh_connect owns the socket, except when it fails before taking it,
  // which only the failure to apply the options does.
  int rc = ssh_connect(raw);
  const bool applyFailed = rc == SSH_ERROR && ssh_get_fd(raw) == SSH_INVALID_SOCKET &&
                           std::string_view(ssh_get_error(raw)) == "Couldn't apply options";
  if (!applyFailed) (void)forSsh->release();
  if (rc == SSH_AGAIN) {
    auto driven = client.drive([&] { return ssh_connect(raw); });
    if (!driven) return failure(driven.error());
    rc = *driven;
  }
  if (rc != SSH_OK) return failure(client.error(what));

  ssh_key serverKey = nullptr;
  if (ssh_get_server_publickey(raw, &serverKey) != SSH_OK || serverKey == nullptr) {
    return failure(client.error(what));
  }
  if (!tarvSameKey(tarvSshKey(serverKey), config.hostKey)) {
    return fail(tarvError(what + ": the relay's host key is not the pinned key"));
  }

  auto auth = client.drive([&] { return ssh_userauth_publickey(raw, nullptr, signer.get()); },
                           SSH_AUTH_AGAIN);
  if (!auth) return failure(auth.error());
  switch (*auth) {
    case SSH_AUTH_SUCCESS:
      break;
    case SSH_AUTH_DENIED:
      return failure(tarvError(what + ": " + std::string(kRefused) + " as " + std::string(account) +
                               ": the relay refused the key"));
    case SSH_AUTH_PARTIAL:
      return failure(
          tarvError(what + ": the relay asks for more than the key as " + std::string(account)));
    default:
      return failure(client.error(what));
  }

  // The limit covered the handshake and the authentication only.
  if (!timer->stop() || guard->closed()) return failure(tarvConnectionClosedError());
  client.keep(std::move(watcher));
  return client;
}

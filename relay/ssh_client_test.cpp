#include "relay/ssh_client.h"

#include <gtest/gtest.h>
#include <libssh/server.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_listener.h"
#include "relay/claim_wait.h"
#include "relay/registration.h"

namespace {

using namespace std::chrono_literals;

// How long the relay waits for the kit's answer to one channel open: far beyond a refusal on
// loopback, so only an open that is never answered runs into it.
constexpr long kAnswerSeconds = 10;
constexpr auto kBound = 60s;  // only catches a call that never returns

// The channel opens a relay could send unasked, one of each kind libssh knows and one it does not
// parse specially.
struct Open {
  const char* kind;
  std::function<int(ssh_channel)> send;
};
const std::vector<Open>& unaskedOpens() {
  static const std::vector<Open> opens = {
      {"forwarded-tcpip",
       [](ssh_channel c) {
         return ssh_channel_open_reverse_forward(c, "127.0.0.1", 20001, "127.0.0.1", 40000);
       }},
      {"direct-tcpip",
       [](ssh_channel c) {
         return ssh_channel_open_forward(c, "127.0.0.1", 5037, "127.0.0.1", 40001);
       }},
      {"x11", [](ssh_channel c) { return ssh_channel_open_x11(c, "127.0.0.1", 6010); }},
      {"auth-agent", [](ssh_channel c) { return ssh_channel_open_auth_agent(c); }},
      {"session", [](ssh_channel c) { return ssh_channel_open_session(c); }},
  };
  return opens;
}

// A relay made with libssh's server half, for what OpenSSH's sshd never does to a client: it
// opens channels of its own. It accepts one connection, any public key, one session channel
// with its exec or shell request, then sends every unasked open twice over, each time waiting
// for the kit's answer, writes `reply` on the channel and ends it. Owns its thread.
class OpeningRelay {
 public:
  explicit OpeningRelay(std::string reply) : reply_(std::move(reply)) {
    ssh_key key = nullptr;
    EXPECT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key), SSH_OK);
    ssh_key pub = nullptr;
    EXPECT_EQ(ssh_pki_export_privkey_to_pubkey(key, &pub), SSH_OK);
    hostKey_ = tarvSshKey(pub);
    bind_ = ssh_bind_new();
    EXPECT_EQ(ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key), SSH_OK);  // owns it
    auto l = tarvTcpListener::listen("127.0.0.1", 0);
    EXPECT_TRUE(l) << l.error().message();
    listener_.emplace(std::move(*l));
    thread_ = std::thread([this] { serve(); });
  }
  ~OpeningRelay() {
    stop_.cancel();
    thread_.join();
    if (session_ != nullptr) ssh_free(session_);
    ssh_bind_free(bind_);
  }
  OpeningRelay(const OpeningRelay&) = delete;
  OpeningRelay& operator=(const OpeningRelay&) = delete;

  [[nodiscard]] tarvRelayConfig config() const {
    tarvRelayConfig c;
    c.RelayHost = "127.0.0.1";
    c.RelayPort = listener_->port();
    c.RelayUser = "tarvsvc";
    c.EnrollUser = "tarvenroll";
    c.hostKey = hostKey_;
    c.enrollSigner = *tarvGenerateSessionKey();
    return c;
  }
  // How each open was answered, in the order sent ("refused", "accepted" or "no answer"), once
  // the relay has sent them all.
  [[nodiscard]] std::vector<std::string> answers() {
    EXPECT_EQ(answers_.wait_for(kBound), std::future_status::ready);
    return answers_.get();
  }

 private:
  void serve() {
    std::vector<std::string> answers;
    struct Done {
      std::promise<std::vector<std::string>>& promise;
      std::vector<std::string>& answers;
      ~Done() { promise.set_value(answers); }
    } done{promise_, answers};

    auto peer = listener_->accept(stop_.context());
    if (!peer) return;
    session_ = ssh_new();
    if (ssh_bind_accept_fd(bind_, session_, static_cast<socket_t>(peer->release())) != SSH_OK) {
      ADD_FAILURE() << "accept: " << ssh_get_error(bind_);
      return;
    }
    const long seconds = kAnswerSeconds;
    ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &seconds);
    if (ssh_handle_key_exchange(session_) != SSH_OK) {
      ADD_FAILURE() << "handshake: " << ssh_get_error(session_);
      return;
    }
    ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PUBLICKEY);
    ssh_channel channel = nullptr;
    bool authenticated = false;
    bool started = false;
    while (!started) {
      ssh_message m = ssh_message_get(session_);
      if (m == nullptr) {
        ADD_FAILURE() << "the kit left before its command: " << ssh_get_error(session_);
        return;
      }
      const int type = ssh_message_type(m);
      const int subtype = ssh_message_subtype(m);
      if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PUBLICKEY) {
        // The kit sends its signed request at once, without asking first.
        ssh_message_auth_reply_success(m, 0);
        authenticated = true;
      } else if (authenticated && type == SSH_REQUEST_CHANNEL_OPEN &&
                 subtype == SSH_CHANNEL_SESSION && channel == nullptr) {
        channel = ssh_message_channel_request_open_reply_accept(m);
      } else if (channel != nullptr && type == SSH_REQUEST_CHANNEL &&
                 (subtype == SSH_CHANNEL_REQUEST_EXEC || subtype == SSH_CHANNEL_REQUEST_SHELL)) {
        ssh_message_channel_request_reply_success(m);
        started = true;
      } else {
        ssh_message_reply_default(m);
      }
      ssh_message_free(m);
    }

    // Stops at the first open not refused: one never answered already took its full wait.
    for (int round = 0; round < 2 && (answers.empty() || answers.back() == "refused"); ++round) {
      for (const Open& open : unaskedOpens()) {
        ssh_channel c = ssh_channel_new(session_);
        const int rc = open.send(c);
        answers.push_back(rc == SSH_OK ? "accepted" : rc == SSH_AGAIN ? "no answer" : "refused");
        ssh_channel_free(c);
        if (answers.back() != "refused") break;
      }
    }
    (void)ssh_channel_write(channel, reply_.data(), static_cast<uint32_t>(reply_.size()));
    ssh_channel_send_eof(channel);
    ssh_channel_request_send_exit_status(channel, 0);
    ssh_channel_close(channel);
    ssh_blocking_flush(session_, 5000);
  }

  std::string reply_;
  tarvSshKey hostKey_;
  ssh_bind bind_ = nullptr;
  ssh_session session_ = nullptr;  // served on the thread; freed after it is joined
  std::optional<tarvTcpListener> listener_;
  tarvCancelContext stop_ = tarvWithCancel(tarvContext::background());
  std::promise<std::vector<std::string>> promise_;
  std::future<std::vector<std::string>> answers_ = promise_.get_future();
  std::thread thread_;
};

std::vector<std::string> allRefused() {
  return std::vector<std::string>(2 * unaskedOpens().size(), "refused");
}

// A relay may open channels the kit never asked for while it registers or waits for the claim.
// Each is refused as it arrives, and the exchange goes on as if nothing had happened.
TEST(SshClient, RefusesUnaskedChannelOpensWhileRegistering) {
  OpeningRelay relay("TARV-ERR full\n");
  auto reply = std::async(std::launch::async, [&] {
    return tarvOpen(tarvContext::background(), "0.4.0", {"ABC123"}, *tarvGenerateSessionKey(),
                    relay.config());
  });
  EXPECT_EQ(relay.answers(), allRefused());
  ASSERT_EQ(reply.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(reply.get().registration.reason, "full");
}

TEST(SshClient, RefusesUnaskedChannelOpensWhileWaitingForTheClaim) {
  OpeningRelay relay("TARV-WAIT 0042\nTARV-CLAIMED\n");
  auto guard = std::make_shared<tarvConnection>();
  auto attempt = std::async(std::launch::async, [&] {
    return tarvWaitClaimConn(tarvContext::background(), *tarvGenerateSessionKey(), guard,
                             relay.config());
  });
  EXPECT_EQ(relay.answers(), allRefused());
  ASSERT_EQ(attempt.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(attempt.get().kind, "claimed");
  guard->close();
}

}  // namespace

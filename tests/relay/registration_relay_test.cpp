// Registration against the relay stand-in (OpenSSH sshd on loopback).

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/testing/wait.h"
#include "relay/capture.h"
#include "relay/registration.h"
#include "relay/testing/relay_stand_in.h"

namespace {

using namespace std::chrono_literals;

tarvSshKey sessionKey() {
  return *tarvGenerateSessionKey();
}

// Keeps all that follows the first space, so it equals the key blob in the relay's record only
// while the authorized-keys line is a type and a blob with nothing after them.
std::string keyBase64(const tarvSshKey& key) {
  const std::string line = *tarvAuthorizedKeyLine(key);
  return line.substr(line.find(' ') + 1);
}

// The count includes the "." and ".." entries and the descriptor that opendir itself holds. These
// extras are the same in each call, so only the difference between two counts means something.
int openDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

#define START_RELAY(name, ...)               \
  tarv_test::RelayStandIn name{__VA_ARGS__}; \
  ASSERT_TRUE(name.ok()) << name.error()

TEST(RegistrationRelay, RegistersWithAllFourFields) {
  START_RELAY(relay);
  const auto key = sessionKey();
  // The relay sets its deadlines between these two clock readings, so each one is bounded from
  // both sides. The 2 s of slack covers the cut to whole seconds: for a request at 12:00:00.9 the
  // claim deadline may read 13:00:00, which is below before + 1h but above before + 1h - 2s.
  const auto before = std::chrono::system_clock::now();
  const auto reply = tarvOpen(tarvContext::background(), "0.4.0",
                              {"emulator-5554", "not a serial", "TARVEL0001"}, key, relay.config());
  const auto after = std::chrono::system_clock::now();
  ASSERT_FALSE(reply.err) << reply.err->message() << "\n" << reply.output;
  const auto& reg = reply.registration;
  EXPECT_GE(reg.port, 20000);
  EXPECT_LE(reg.port, 29999);
  ASSERT_EQ(reg.number.size(), 4u);
  // The number is checked as text because leading zeros belong to it: "0042" has to stay four
  // characters.
  EXPECT_EQ(reg.number.find_first_not_of("0123456789"), std::string::npos);
  // The stand-in's periods: 60 minutes to claim, 4 hours in all (whole seconds, UTC).
  EXPECT_GE(reg.claimDeadline, before + 1h - 2s);
  EXPECT_LE(reg.claimDeadline, after + 1h);
  EXPECT_GE(reg.deadline, before + 4h - 2s);
  EXPECT_LE(reg.deadline, after + 4h);
  EXPECT_EQ(reg.reason, "");
  // The space at the end closes the port, so a parsed 2000 would not pass against a reply that
  // says 20001.
  EXPECT_TRUE(reply.output.starts_with("TARV-OK port=" + std::to_string(reg.port) + " "))
      << reply.output;

  // The relay holds what the kit sent: the session key and the valid serials.
  auto shown = relay.engineer({"show", reg.number});
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->find(keyBase64(key)), std::string::npos);
  EXPECT_NE(shown->find("\"emulator-5554\""), std::string::npos);
  EXPECT_NE(shown->find("\"TARVEL0001\""), std::string::npos);
  EXPECT_EQ(shown->find("not a serial"), std::string::npos);
}

TEST(RegistrationRelay, LeavesNoDescriptorOpen) {
  START_RELAY(relay);
  (void)tarvOpen(tarvContext::background(), "0.4.0", {}, sessionKey(), relay.config());
  // Counted after one whole registration, so that anything the first call opens once and keeps for
  // the process is not taken for a leak. One descriptor lost per call would then show as three.
  const int before = openDescriptors();
  for (int i = 0; i < 3; ++i) {
    const auto reply =
        tarvOpen(tarvContext::background(), "0.4.0", {}, sessionKey(), relay.config());
    ASSERT_FALSE(reply.err) << reply.err->message();
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST(RegistrationRelay, RefusalCarriesTheReason) {
  START_RELAY(relay, {"--max-sessions", "0"});
  const auto reply = tarvOpen(tarvContext::background(), "0.4.0", {}, sessionKey(), relay.config());
  ASSERT_TRUE(reply.err);
  EXPECT_EQ(reply.err->message(), "relay refused: busy");
  // Only the word after TARV-ERR becomes the reason and enters the message; the relay's
  // explanation stays in the output.
  EXPECT_EQ(reply.registration.reason, "busy");
  // The handler exits with 1 after its reply line and says why on standard error; the line
  // decides.
  EXPECT_TRUE(reply.output.starts_with(
      "TARV-ERR busy too many sessions from this address, try again later\n"))
      << reply.output;
}

TEST(RegistrationRelay, NoReplyLine) {
  {
    START_RELAY(relay, {"--enroll-fault", "silent"});
    const auto reply =
        tarvOpen(tarvContext::background(), "0.4.0", {}, sessionKey(), relay.config());
    ASSERT_TRUE(reply.err);
    EXPECT_EQ(reply.err->message(), "no registration reply");
    EXPECT_EQ(reply.output, "");
  }
  {
    START_RELAY(relay, {"--enroll-fault", "fail"});
    const auto reply =
        tarvOpen(tarvContext::background(), "0.4.0", {}, sessionKey(), relay.config());
    ASSERT_TRUE(reply.err);
    EXPECT_EQ(reply.err->message(), "relay command exited with status 3");
    // The message carries only the exit status; the relay's own words are found in the output.
    EXPECT_EQ(reply.output, "relay: internal error");
  }
  {
    // More error text than the kit keeps: the first 64 KiB and the cut note, still a failure.
    START_RELAY(relay, {"--enroll-fault", "flood"});
    const auto reply =
        tarvOpen(tarvContext::background(), "0.4.0", {}, sessionKey(), relay.config());
    ASSERT_TRUE(reply.err);
    EXPECT_EQ(reply.err->message(), "relay command exited with status 3");
    // "relay: " takes 7 characters, so the run of z fills the rest of the limit: 7 + (65536 - 7) =
    // 65536.
    const std::string kept = "relay: " + std::string(tarvCapture::kLimit - 7, 'z');
    EXPECT_EQ(reply.output, kept + std::string(tarvCapture::kCutNote))
        << reply.output.size() << " bytes";
  }
}

TEST(RegistrationRelay, SameSessionKeyTwiceIsABadKey) {
  START_RELAY(relay);
  const auto key = sessionKey();
  ASSERT_FALSE(tarvOpen(tarvContext::background(), "0.4.0", {}, key, relay.config()).err);
  // The first call has already returned, so it is the relay's record of the key that refuses the
  // second, not a link still open.
  const auto again = tarvOpen(tarvContext::background(), "0.4.0", {}, key, relay.config());
  ASSERT_TRUE(again.err);
  EXPECT_EQ(again.registration.reason, "bad-key");
}

TEST(RegistrationRelay, WrongPinnedHostKeySendsNoCommand) {
  START_RELAY(relay);
  auto config = relay.config();
  config.hostKey = sessionKey();
  const auto reply = tarvOpen(tarvContext::background(), "0.4.0", {}, sessionKey(), config);
  ASSERT_TRUE(reply.err);
  EXPECT_NE(reply.err->message().find("host key is not the pinned key"), std::string::npos)
      << reply.err->message();
  // The two failures must stay distinguishable: a wrong host key is not the relay turning down a
  // login.
  EXPECT_FALSE(tarvAuthenticationRefused(reply.err));
  EXPECT_EQ(reply.output, "");
  // The kit stopped before logging in: no authentication, no request, no session.
  EXPECT_EQ(relay.sshdLog().find("publickey"), std::string::npos) << relay.sshdLog();
  EXPECT_EQ(relay.registrationRequests(), 0);
  // An empty optional never equals "", so this also fails if the engineer command itself does.
  EXPECT_EQ(relay.engineer({"list"}), "");
}

TEST(RegistrationRelay, RefusedEnrollmentKeyIsAnAuthenticationRefusal) {
  START_RELAY(relay);
  auto config = relay.config();
  // The host key stays right and only the login key is unknown to the relay, so the dial gets as
  // far as authentication.
  config.enrollSigner = sessionKey();
  const auto reply = tarvOpen(tarvContext::background(), "0.4.0", {}, sessionKey(), config);
  ASSERT_TRUE(reply.err);
  EXPECT_TRUE(tarvAuthenticationRefused(reply.err)) << reply.err->message();
  EXPECT_EQ(reply.registration.reason, "");
}

TEST(RegistrationRelay, CancelWhileTheCommandRunsReturnsPromptly) {
  START_RELAY(relay, {"--enroll-delay", "120"});
  auto cancel = tarvWithCancel(tarvContext::background());
  // The task uses cancel and relay by reference. The future is declared after them and its
  // destructor waits for the task, so both outlive it even when an assertion leaves the test
  // early.
  auto reply = std::async(std::launch::async, [&] {
    return tarvOpen(cancel.context(), "0.4.0", {}, sessionKey(), relay.config());
  });
  // Cancelling before the relay has logged the request could hit the dial instead of the running
  // command.
  ASSERT_TRUE(tarv_test::waitUntil([&] { return relay.registrationRequests() == 1; }));
  cancel.cancel();
  // Far below the relay's 120 s; only a hang fails this.
  ASSERT_EQ(reply.wait_for(20s), std::future_status::ready);
  const auto got = reply.get();
  ASSERT_TRUE(got.err);
  EXPECT_TRUE(got.err->isCancelled()) << got.err->message();
}

TEST(RegistrationRelay, DialsAnIpv6RelayInBrackets) {
  START_RELAY(relay, {"--ipv6"});
  auto config = relay.config();
  // Given without brackets: joined to a port as it stands, the address would run into the port's
  // colon.
  config.RelayHost = "::1";
  const auto reply = tarvOpen(tarvContext::background(), "0.4.0", {}, sessionKey(), config);
  ASSERT_FALSE(reply.err) << reply.err->message();
  // The relay's own log shows that the connection really came over IPv6.
  EXPECT_NE(relay.sshdLog().find("Connection from ::1"), std::string::npos);
}

}  // namespace

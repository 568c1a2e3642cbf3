#include "relay/registration.h"

#include <gtest/gtest.h>

#include "platform/tcp_listener.h"

#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

tarvTime utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return tarvTime(sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss));
}

class OpenCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = tarvGenerateSessionKey();
    ASSERT_TRUE(key) << key.error().message();
    signer = *key;
    auto line = tarvAuthorizedKeyLine(signer);
    ASSERT_TRUE(line);
    keyWords = *line;  // "ssh-ed25519 BASE64"
  }
  tarvSshKey signer;
  std::string keyWords;
};

TEST_F(OpenCommand, Table) {
  const std::string s64(64, 'S');
  const struct {
    std::string version;
    std::vector<std::string> serials;
    std::string wantSerials;  // what follows the key; "!" + text: that error
  } cases[] = {
      {"0.4.0", {}, ""},
      {"0.4.0", {"emulator-5554"}, " emulator-5554"},
      {"1.2.3-rc.1+build_7", {"A.b_c:1,2-3"}, " A.b_c:1,2-3"},
      {"0.4.0", {"s1", "s2", "s3", "s4", "s5", "s6"}, " s1 s2 s3 s4"},
      {"0.4.0", {"bad serial", "s" + s64, "", "ok1", "bad\tone", "ok2"}, " ok1 ok2"},
      {"0.4.0", {s64, s64, s64, s64, s64}, " " + s64 + " " + s64 + " " + s64 + " " + s64},
      {std::string(32, 'v'), {}, ""},
      {std::string(33, 'v'), {}, "!invalid kit version"},
      {"0.4 .0", {}, "!invalid kit version"},
      {"", {}, "!invalid kit version"},
      {"0.4.0;id", {}, "!invalid kit version"},
      {"0.4.0\n", {}, "!invalid kit version"},
  };
  for (const auto& c : cases) {
    auto command = tarvOpenCommand(c.version, signer, c.serials);
    if (c.wantSerials.starts_with("!")) {
      ASSERT_FALSE(command) << c.version;
      EXPECT_EQ(command.error().message(), c.wantSerials.substr(1));
      continue;
    }
    ASSERT_TRUE(command) << c.version << ": " << command.error().message();
    EXPECT_EQ(*command, "open " + c.version + " " + keyWords + c.wantSerials);
    EXPECT_LE(command->size(), 512u);
    for (char ch : *command) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f);
  }
}

TEST_F(OpenCommand, InvalidVersionFailsBeforeAnyConnection) {
  auto relay = tarvTcpListener::listen("127.0.0.1", 0);
  ASSERT_TRUE(relay);
  tarvRelayConfig config;
  config.RelayHost = "127.0.0.1";
  config.RelayPort = relay->port();
  config.EnrollUser = "tarvenroll";
  config.hostKey = signer;
  config.enrollSigner = signer;
  const auto reply = tarvOpen(tarvContext::background(), std::string(33, '1'), {}, signer, config);
  ASSERT_TRUE(reply.err);
  EXPECT_EQ(reply.err->message(), "invalid kit version");
  EXPECT_EQ(reply.output, "");
  EXPECT_EQ(reply.registration, tarvRegistration{});
  auto ended = tarvWithCancel(tarvContext::background());
  ended.cancel();
  EXPECT_FALSE(relay->accept(ended.context()));  // nobody connected
}

TEST(ParseRegistration, Table) {
  const tarvTime d = utc(2030, 1, 2, 7, 4, 5);
  const tarvTime c = utc(2030, 1, 2, 4, 4, 5);
  const std::string ok =
      "TARV-OK port=40123 deadline=2030-01-02T07:04:05Z number=0042 "
      "claim_deadline=2030-01-02T04:04:05Z";
  const std::string okTail =
      " deadline=2030-01-02T07:04:05Z number=0042 "
      "claim_deadline=2030-01-02T04:04:05Z";
  const struct {
    const char* name;
    std::string text;
    std::string wantErr;  // empty: registered
    int port = 0;
    std::string reason;
  } cases[] = {
      {"ok", ok + "\n", "", 40123, ""},
      {"ok crlf", "hello\r\n" + ok + "\r\n", "", 40123, ""},
      {"ok without final line feed", ok, "", 40123, ""},
      {"leading zeros", "TARV-OK port=00022" + okTail + "\n", "", 22, ""},
      {"highest port", "TARV-OK port=65535" + okTail + "\n", "", 65535, ""},
      {"port 0", "TARV-OK port=0" + okTail + "\n", "invalid relay port", 0, ""},
      {"port 65536", "TARV-OK port=65536" + okTail + "\n", "invalid relay port", 0, ""},
      {"port past 64 bits", "TARV-OK port=99999999999999999999" + okTail, "invalid relay port", 0,
       ""},
      {"bad deadline",
       "TARV-OK port=1 deadline=2030-13-02T07:04:05Z number=0042 "
       "claim_deadline=2030-01-02T04:04:05Z",
       "invalid relay deadline", 1, ""},
      {"deadline not UTC",
       "TARV-OK port=1 deadline=2030-01-02T07:04:05+01:00 number=0042 "
       "claim_deadline=2030-01-02T04:04:05Z",
       "invalid relay deadline", 1, ""},
      {"bad claim deadline",
       "TARV-OK port=1 deadline=2030-01-02T07:04:05Z number=0042 claim_deadline=tomorrow",
       "invalid relay claim deadline", 1, ""},
      {"three-digit number",
       "TARV-OK port=1 deadline=2030-01-02T07:04:05Z number=042 "
       "claim_deadline=2030-01-02T04:04:05Z",
       "no registration reply", 0, ""},
      {"trailing blank", ok + " \n", "no registration reply", 0, ""},
      {"fields out of order",
       "TARV-OK deadline=2030-01-02T07:04:05Z port=1 number=0042 "
       "claim_deadline=2030-01-02T04:04:05Z",
       "no registration reply", 0, ""},
      {"refused", "TARV-ERR busy\n", "relay refused: busy", 0, "busy"},
      {"refused with text", "TARV-ERR busy no free slot, retry later\r\n", "relay refused: busy", 0,
       "busy"},
      {"first refusal counts", "TARV-ERR bad-key x\nTARV-ERR busy\n", "relay refused: bad-key", 0,
       "bad-key"},
      {"bare TARV-ERR", "TARV-ERR\n", "no registration reply", 0, ""},
      {"TARV-ERR and a blank", "TARV-ERR \n", "no registration reply", 0, ""},
      {"TARV-ERR two blanks", "TARV-ERR  busy\n", "no registration reply", 0, ""},
      {"refusal before ok", "TARV-ERR busy\n" + ok + "\n", "", 40123, ""},
      {"refusal after ok", ok + "\nTARV-ERR busy\n", "", 40123, ""},
      {"nothing", "", "no registration reply", 0, ""},
      {"other lines", "welcome\nTARV-WAIT x\n", "no registration reply", 0, ""},
  };
  for (const auto& tc : cases) {
    const auto got = tarvParseRegistration(tc.text);
    EXPECT_EQ(got.registration.reason, tc.reason) << tc.name;
    if (tc.wantErr.empty()) {
      ASSERT_FALSE(got.err) << tc.name << ": " << got.err->message();
      EXPECT_EQ(got.registration.port, tc.port) << tc.name;
      EXPECT_EQ(got.registration.deadline, d) << tc.name;
      EXPECT_EQ(got.registration.number, "0042") << tc.name;
      EXPECT_EQ(got.registration.claimDeadline, c) << tc.name;
    } else {
      ASSERT_TRUE(got.err) << tc.name;
      EXPECT_EQ(got.err->message(), tc.wantErr) << tc.name;
      EXPECT_EQ(got.registration.port, tc.port) << tc.name;
    }
  }
}

TEST(ParseRegistration, LongLinesFromTheRelay) {
  const std::string flood(1 << 20, 'x');
  auto refused = tarvParseRegistration("TARV-ERR busy " + flood + "\n");
  ASSERT_TRUE(refused.err);
  EXPECT_EQ(refused.err->message(), "relay refused: busy");
  EXPECT_FALSE(tarvParseRegistration(flood).registration.port);
  auto zeros = tarvParseRegistration("TARV-OK port=" + std::string(200000, '0') +
                                     "7 deadline=2030-01-02T07:04:05Z number=0042 "
                                     "claim_deadline=2030-01-02T04:04:05Z");
  ASSERT_FALSE(zeros.err) << zeros.err->message();
  EXPECT_EQ(zeros.registration.port, 7);
}

// The line matchers accept exactly what the two expressions accept.
TEST(ParseRegistration, LineMatchingAgreesWithTheExpressions) {
  const std::regex okRe(
      "^TARV-OK port=([0-9]+) deadline=([^ ]+) number=([0-9]{4}) claim_deadline=([^ ]+)$");
  const std::regex errRe("^TARV-ERR ([^ ]+)(?: .*)?$");
  const std::string lines[] = {
      "TARV-ERR busy",
      "TARV-ERR busy ",
      "TARV-ERR busy x y",
      "TARV-ERR  busy",
      "TARV-ERR",
      "TARV-ERR ",
      "TARV-ERR b\r",
      "TARV-ERR b x\r",
      "TARV-ERR b\rc d",
      "TARV-ERRbusy",
      "xTARV-ERR busy",
      "TARV-ERR \tx",
      "TARV-OK port=1 deadline=D number=1234 claim_deadline=C",
      "TARV-OK port=1 deadline=D number=12345 claim_deadline=C",
      "TARV-OK port= deadline=D number=1234 claim_deadline=C",
      "TARV-OK port=1 deadline= number=1234 claim_deadline=C",
      "TARV-OK port=1 deadline=D number=1234 claim_deadline=",
      "TARV-OK port=1 deadline=D number=1234 claim_deadline=C ",
      "TARV-OK port=1 deadline=D\r number=1234 claim_deadline=C\r",
      "TARV-OK port=1a deadline=D number=1234 claim_deadline=C",
      "TARV-OK port=1  deadline=D number=1234 claim_deadline=C",
  };
  for (const auto& line : lines) {
    std::smatch m;
    const bool ok = std::regex_match(line, m, okRe);
    const bool err = std::regex_match(line, m, errRe);
    const auto parsed = tarvParseRegistration(line);
    const bool gotOk = !parsed.err || parsed.err->message().starts_with("invalid relay");
    EXPECT_EQ(gotOk, ok) << line;
    if (err && !ok) {
      EXPECT_EQ(parsed.registration.reason, std::string(m[1])) << line;
    } else if (!ok) {
      EXPECT_EQ(parsed.registration.reason, "") << line;
    }
  }
}

}  // namespace

#include "server/open_request.h"

#include <gtest/gtest.h>

namespace {

// A real ssh-ed25519 public key's Base64 (its blob: "ssh-ed25519" and 32 bytes).
const std::string kKey = "AAAAC3NzaC1lZDI1NTE5AAAAIBUCXEbhOzbFy8gqBLQ+0pmmpoZg6YyvELN38f6D+Eh0";

std::string reasonOf(const std::optional<std::string_view>& cmd) {
  const auto r = tarvParseOpenRequest(cmd);
  if (const auto* no = std::get_if<tarvRefusal>(&r)) return no->reason;
  return "ok";
}

TEST(OpenRequest, AcceptsWhatTheKitSends) {
  const std::string cmd = "open 0.4.0 ssh-ed25519 " + kKey + " SN-1 a:b,c";
  const auto r = tarvParseOpenRequest(cmd);
  ASSERT_TRUE(std::holds_alternative<tarvOpenRequest>(r));
  const auto& req = std::get<tarvOpenRequest>(r);
  EXPECT_EQ(req.version, "0.4.0");
  EXPECT_EQ(req.keyType, "ssh-ed25519");
  EXPECT_EQ(req.key, kKey);
  EXPECT_EQ(req.serials, (std::vector<std::string>{"SN-1", "a:b,c"}));
}

TEST(OpenRequest, RefusesWithTheKitsReasonWords) {
  const std::string base = "open 0.4.0 ssh-ed25519 " + kKey;
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "bad-request"},
      {base, "ok"},
      {base + " 1 2 3 4", "ok"},
      {base + " 1 2 3 4 5", "bad-request"},  // five serials
      {base + "  SN", "bad-request"},        // an empty word
      {base + " SN\t", "bad-request"},       // not a printable word
      {base + " " + std::string(65, 'S'), "bad-request"},
      {base + " a;b", "bad-request"},
      {"open " + std::string(33, '1') + " ssh-ed25519 " + kKey, "bad-request"},
      {"open 0.4.0 ssh-ed25519", "bad-request"},
      {"shut 0.4.0 ssh-ed25519 " + kKey, "bad-request"},
      {base + " " + std::string(500, 'x'), "bad-request"},  // over 512 bytes
      {"open 0.4.0 ssh-rsa " + kKey, "bad-key"},
      {"open 0.4.0 ssh-ed25519 " + kKey.substr(0, kKey.size() - 4), "bad-key"},
      {"open 0.4.0 ssh-ed25519 AAAA", "bad-key"},
  };
  for (const auto& [cmd, want] : cases) {
    const std::optional<std::string_view> view =
        cmd ? std::optional<std::string_view>(*cmd) : std::nullopt;
    EXPECT_EQ(reasonOf(view), want) << (cmd ? *cmd : "(none)");
  }
}

}  // namespace

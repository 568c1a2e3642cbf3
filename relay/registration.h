#pragma once
// Session registration: the open command and the relay's answer to it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "relay/dial.h"
#include "relay/relay_config.h"
#include "relay/ssh_key.h"

// The relay's answer to a registration. A plain value.
struct tarvRegistration {
  int port = 0;              // the relay-side port of this session's remote forward, 1-65535
  tarvTime deadline{};       // end of the session
  std::string number;        // exactly four digits, leading zeros kept
  tarvTime claimDeadline{};  // the engineer must claim before this
  std::string reason;        // the reason word of a refusal; empty unless refused

  friend bool operator==(const tarvRegistration&, const tarvRegistration&) = default;
};

// A parsed reply: on failure the registration holds what was read and the refusal reason.
struct tarvParsedRegistration {
  tarvRegistration registration;
  std::optional<tarvError> err;
};

// The whole registration exchange.
struct tarvOpenResult {
  std::string output;  // the relay's standard output, a line feed, its standard error; trimmed
  tarvRegistration registration;
  std::optional<tarvError> err;
};

// "open VERSION KEYTYPE KEYBASE64" and up to four valid serials, at most 512 bytes, all
// printable ASCII. Pure; any thread.
[[nodiscard]] tarvResult<std::string> tarvOpenCommand(std::string_view version,
                                                      const tarvSshKey& signer,
                                                      const std::vector<std::string>& serials);

// Reads the relay's standard output: the first "TARV-OK" line wins, else the first "TARV-ERR"
// reason is kept. Pure; any thread.
[[nodiscard]] tarvParsedRegistration tarvParseRegistration(std::string_view text);

// How long the relay has to answer the open command once the connection is up: as long as it
// has for the handshake before.
inline constexpr auto kTarvRegistrationAnswerLimit = std::chrono::seconds(20);

// Registers the session as enroll_user with the enrollment key: dials, runs the open command
// with its standard output and error captured apart, parses the answer, and closes the session,
// the connection, the guard and its context, in this order, on every way out. A command that has
// not ended `answerLimit` after the dial (on ctx's clock) fails with "the relay did not answer
// the registration within N s". Blocks until the command ends, the limit, ctx ends, or the
// connection breaks; runs on the session task.
[[nodiscard]] tarvOpenResult tarvOpen(const tarvContext& ctx, std::string_view version,
                                      const std::vector<std::string>& serials,
                                      const tarvSshKey& signer, const tarvRelayConfig& config,
                                      const tarvDialLimits& limits = {},
                                      tarvDuration answerLimit = kTarvRegistrationAnswerLimit);

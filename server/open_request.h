#pragma once
// The registration command the kit sends: "open VERSION KEYTYPE KEYBASE64 [SERIAL...]".

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A checked open command. A plain value.
struct tarvOpenRequest {
  std::string version;
  std::string keyType;
  std::string key;  // Base64 of the session key's wire form
  std::vector<std::string> serials;
};

// Why a command was refused: the reason word of the "TARV-ERR" line and a short text after it.
struct tarvRefusal {
  std::string reason;  // "bad-request", "bad-key", "busy"
  std::string text;
};

// Checks every word of `command` (sshd's SSH_ORIGINAL_COMMAND; none when the kit sent no
// command) against the patterns the kit itself uses. Pure; any thread.
[[nodiscard]] std::variant<tarvOpenRequest, tarvRefusal> tarvParseOpenRequest(
    const std::optional<std::string_view>& command);

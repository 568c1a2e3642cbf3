#pragma once
// What sshd runs: the key lookup, the registration, the kit's session shell and the engineers'
// commands. Each reads the registry through the service and writes its answer to `out`.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "server/relay_service.h"

// Where the forced commands that the key lookup hands out are found; both plain absolute
// paths (they go into key options unquoted).
struct tarvRelayPaths {
  std::string program;
  std::string state;
};

// A path made of letters, digits and "._/-" only, absolute, without "..". Pure; any thread.
[[nodiscard]] bool tarvIsPlainPath(std::string_view path);

// The authorized-keys lines for a key offered to `user` (sshd's AuthorizedKeysCommand):
// the enrollment key on the enrolment account; a session's key on the service account, with
// permitlisten for its own port while it lives, and after a claimed session's end while the
// port rests, so that a kit that was away hears why; an engineer's key on the engineers' account,
// with permitopen for the ports of the sessions the engineer holds. Empty for anything else.
// With `endStale`, the earlier logins of a session whose key may listen are ended (sshd runs
// the lookup as the service account, so it may).
[[nodiscard]] std::string tarvKeysAnswer(tarvRelayService& service, const tarvRelayPaths& paths,
                                         std::string_view enrollKeyLine, std::string_view user,
                                         std::string_view keyType, std::string_view key,
                                         std::int64_t now, bool endStale);

// The registration: one "TARV-OK" or "TARV-ERR" line for `command` from `source`; returns the
// exit status.
int tarvRunEnroll(tarvRelayService& service, const std::optional<std::string_view>& command,
                  const std::string& source, std::ostream& out, std::ostream& err);

// The kit's shell for session `id`: TARV-WAIT lines until claimed, TARV-CLAIMED, TARV-HOLD,
// and TARV-CLOSED at the end. Returns when the session ends or `input` (the kit) closes.
// Blocks; polls the registry every wait interval.
int tarvRunSessionShell(tarvRelayService& service, std::int64_t id, int input, std::ostream& out,
                        std::ostream& err);

// An engineer's command: "claim N", "hold N" (then stays until the session ends or `input`
// closes, and ends this login when the session ends), "close N [REASON]", "sessions".
int tarvRunEngineerShell(tarvRelayService& service, const std::string& engineer,
                         const std::optional<std::string_view>& command, const std::string& from,
                         int input, std::ostream& out, std::ostream& err);

#pragma once
// The relay's rules over the registry: registration with its numbers, ports and limits, the
// session states, the engineers' claim, hold and close, expiry, and the audit of each.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "server/open_request.h"
#include "server/registry.h"
#include "server/relay_settings.h"

// What an engineer's command did. A plain value.
struct tarvEngineerAnswer {
  bool ok = false;
  std::string text;           // one line for the engineer
  tarvSessionRecord session;  // the session acted on, when there is one
};

// Borrows the registry (which must outlive it). Every call is one transaction; blocks on the
// store; one thread. Instants are seconds since the epoch, given by the caller.
class tarvRelayService {
 public:
  // `portFree` tells whether a port may be bound on the relay's loopback now (nothing else
  // there holds it); `randomBelow(n)` picks in [0, n), the system's random source by default.
  tarvRelayService(tarvRegistry& registry, tarvRelaySettings settings,
                   std::function<bool(int)> portFree,
                   std::function<std::uint64_t(std::uint64_t)> randomBelow = {});

  // What the session is at `now`: its state, and for "closed" the reason.
  [[nodiscard]] static std::pair<std::string, std::string> stateOf(const tarvSessionRecord& rec,
                                                                   std::int64_t now);

  // A new session for a checked open command from `source`, or the refusal to send back.
  [[nodiscard]] std::variant<tarvSessionRecord, tarvRefusal> registerSession(
      const tarvOpenRequest& req, const std::string& source, std::int64_t now);
  // Ends every open record whose time is over, with an audit line each; returns how many.
  int expire(std::int64_t now);

  [[nodiscard]] std::optional<tarvSessionRecord> session(std::int64_t id);
  // Sessions of this key that have not ended, or ended less than keepAfterEnd ago.
  [[nodiscard]] std::vector<tarvSessionRecord> sessionsOfKey(std::string_view key,
                                                             std::int64_t now);
  // Live sessions, oldest first.
  [[nodiscard]] std::vector<tarvSessionRecord> liveSessions(std::int64_t now);
  // Live sessions the engineer holds (access open).
  [[nodiscard]] std::vector<tarvSessionRecord> heldBy(std::string_view engineer, std::int64_t now);

  // The engineer's commands on a session number. `from` is the engineer's address; a failed
  // claim, hold or close counts against the engineer's limit and goes to the audit.
  [[nodiscard]] tarvEngineerAnswer claim(const std::string& engineer, const std::string& number,
                                         const std::string& from, std::int64_t now);
  [[nodiscard]] tarvEngineerAnswer hold(const std::string& engineer, const std::string& number,
                                        const std::string& from, std::int64_t now);
  [[nodiscard]] tarvEngineerAnswer close(const std::string& engineer, const std::string& number,
                                         const std::string& reason, const std::string& from,
                                         std::int64_t now);

  // The kit's tunnel of session `id` is now on relay host `host` (its forward listens there):
  // recorded, with an audit line, when the session lives and another host or none held it.
  // Returns the record as it now is, or none for an unknown session.
  std::optional<tarvSessionRecord> recordTunnel(std::int64_t id, const std::string& host,
                                                std::int64_t now);
  // The tunnel on `host` has gone: the record names no host, unless another has taken it since.
  void leaveTunnel(std::int64_t id, const std::string& host);

  [[nodiscard]] std::optional<tarvEngineer> engineerByKey(std::string_view key);
  // An error text, or none.
  [[nodiscard]] std::optional<std::string> addEngineer(const tarvEngineer& e, std::int64_t now);
  [[nodiscard]] bool removeEngineer(const std::string& name, std::int64_t now);
  [[nodiscard]] std::vector<tarvEngineer> engineers();
  [[nodiscard]] std::vector<tarvAuditEntry> audit(int limit);

  [[nodiscard]] const tarvRelaySettings& settings() const { return settings_; }

 private:
  enum class Act { claim, hold, close };
  tarvEngineerAnswer act(Act what, const std::string& engineer, const std::string& number,
                         const std::string& reason, const std::string& from, std::int64_t now);

  tarvRegistry& registry_;
  tarvRelaySettings settings_;
  std::function<bool(int)> portFree_;
  std::function<std::uint64_t(std::uint64_t)> randomBelow_;
};

// Engineer names and reason words: short, plain, safe in a key option and an audit line.
[[nodiscard]] bool tarvIsEngineerName(std::string_view name);
[[nodiscard]] bool tarvIsReasonWord(std::string_view word);

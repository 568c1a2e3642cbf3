#pragma once
// The registry: sessions, engineers and the audit, behind one interface so that one host keeps
// them in SQLite and several hosts may share another back end. The back end stores and finds;
// the rules (numbers, ports, limits, states) live in relay_service.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// One registered session. A plain value; instants in seconds since the epoch, 0 for none.
struct tarvSessionRecord {
  std::int64_t id = 0;
  std::string number;  // four digits
  int port = 0;
  std::string keyType;
  std::string key;  // Base64 of the session key's wire form
  std::string version;
  std::vector<std::string> serials;
  std::string source;  // the owner's address
  std::int64_t created = 0;
  std::int64_t deadline = 0;
  std::int64_t claimDeadline = 0;
  std::string state;     // "unclaimed", "claimed", "held", "closed"
  std::string engineer;  // who claimed it
  std::string reason;    // why it ended
  std::int64_t claimedAt = 0;
  std::int64_t heldAt = 0;
  std::int64_t endedAt = 0;  // 0 while the record is open
  std::string tunnelHost;    // the relay host whose sshd holds the kit's forward, empty for none

  friend bool operator==(const tarvSessionRecord&, const tarvSessionRecord&) = default;
};

struct tarvEngineer {
  std::string name;
  std::string keyType;
  std::string key;
  std::int64_t added = 0;
};

// One line of the audit. `event`: register, claim, hold, tunnel, close, expire, claim-failed,
// engineer-add, engineer-remove.
struct tarvAuditEntry {
  std::int64_t id = 0;
  std::int64_t time = 0;
  std::string event;
  std::string number;
  std::string engineer;
  std::string source;
  std::string version;
  std::string serials;  // blank-separated
  std::string detail;
};

// A fault of the store itself (disk, lock, schema); ends the transaction it happened in.
class tarvRegistryError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What one transaction may do. Every call may throw tarvRegistryError.
class tarvRegistryTx {
 public:
  virtual ~tarvRegistryTx() = default;
  // Records not yet ended (endedAt 0), oldest first.
  virtual std::vector<tarvSessionRecord> openSessions() = 0;
  // Every record with this key, ended ones included, newest first.
  virtual std::vector<tarvSessionRecord> sessionsByKey(std::string_view key) = 0;
  // Numbers and ports of records that ended after `since`.
  virtual std::vector<std::string> numbersEndedSince(std::int64_t since) = 0;
  virtual std::vector<int> portsEndedSince(std::int64_t since) = 0;
  virtual std::optional<tarvSessionRecord> session(std::int64_t id) = 0;
  // Stores a new record and returns its id; the record's own id is ignored.
  virtual std::int64_t insertSession(const tarvSessionRecord& rec) = 0;
  virtual void updateSession(const tarvSessionRecord& rec) = 0;
  // Audit entries of `event` after `since`; empty `source`/`engineer` match any.
  virtual std::int64_t countEvents(std::string_view event, std::string_view source,
                                   std::string_view engineer, std::int64_t since) = 0;
  virtual void addAudit(const tarvAuditEntry& entry) = 0;
  // The last `limit` entries with id above `afterId`, oldest first.
  virtual std::vector<tarvAuditEntry> audit(std::int64_t afterId, int limit) = 0;
  virtual std::vector<tarvEngineer> engineers() = 0;
  virtual std::optional<tarvEngineer> engineerByKey(std::string_view key) = 0;
  virtual std::optional<tarvEngineer> engineerByName(std::string_view name) = 0;
  virtual void addEngineer(const tarvEngineer& e) = 0;
  virtual bool removeEngineer(std::string_view name) = 0;
};

// Owns the connection to one store. Blocks on the store; one thread per object (each handler
// process opens its own).
class tarvRegistry {
 public:
  virtual ~tarvRegistry() = default;
  // Runs `body` in one transaction that sees and makes changes atomically: committed when it
  // returns, rolled back when it throws (the exception passes on). `write` false for lookups.
  virtual void transact(bool write, const std::function<void(tarvRegistryTx&)>& body) = 0;
};

/*
 * Stores relay sessions, engineers and an audit log in one SQLite file. Opening the registry sets
 * up the connection and brings the file to the current schema; after that, work goes through
 * transact, which hands the caller's body a SqliteTx on the same connection and commits or rolls
 * back around it. Each SqliteTx method prepares its own Statement, binds values in the order of
 * the question marks and reads columns by position, so SQL text, bind order and reader functions
 * must change together. SQLite failures surface as tarvRegistryError, which inside a body also
 * undoes the transaction.
 */
#include "server/sqlite_registry.h"

#include <sqlite3.h>

#include <iterator>
#include <sstream>

namespace {

constexpr int kSchemaVersion = 2;

// The newest layout, which a new file gets whole without passing through kUpgrades. An ended_at of
// 0 marks a session as open; a nonzero value takes the row out of the three partial unique
// indexes, which frees its number, port and key for another open row.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS sessions(
  id INTEGER PRIMARY KEY,
  number TEXT NOT NULL,
  port INTEGER NOT NULL,
  key_type TEXT NOT NULL,
  key TEXT NOT NULL,
  version TEXT NOT NULL,
  serials TEXT NOT NULL,
  source TEXT NOT NULL,
  created INTEGER NOT NULL,
  deadline INTEGER NOT NULL,
  claim_deadline INTEGER NOT NULL,
  state TEXT NOT NULL,
  engineer TEXT NOT NULL,
  reason TEXT NOT NULL,
  claimed_at INTEGER NOT NULL,
  held_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL,
  tunnel_host TEXT NOT NULL DEFAULT '');
-- The store itself refuses a second open record with the same number, port or key.
CREATE UNIQUE INDEX IF NOT EXISTS sessions_open_number ON sessions(number) WHERE ended_at = 0;
CREATE UNIQUE INDEX IF NOT EXISTS sessions_open_port ON sessions(port) WHERE ended_at = 0;
CREATE UNIQUE INDEX IF NOT EXISTS sessions_open_key ON sessions(key) WHERE ended_at = 0;
CREATE INDEX IF NOT EXISTS sessions_key ON sessions(key);
CREATE INDEX IF NOT EXISTS sessions_ended ON sessions(ended_at);
CREATE TABLE IF NOT EXISTS engineers(
  name TEXT PRIMARY KEY,
  key_type TEXT NOT NULL,
  key TEXT NOT NULL UNIQUE,
  added INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS audit(
  id INTEGER PRIMARY KEY,
  time INTEGER NOT NULL,
  event TEXT NOT NULL,
  number TEXT NOT NULL,
  engineer TEXT NOT NULL,
  source TEXT NOT NULL,
  version TEXT NOT NULL,
  serials TEXT NOT NULL,
  detail TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS audit_event ON audit(event, time);
CREATE INDEX IF NOT EXISTS audit_source ON audit(source, event, time);
CREATE INDEX IF NOT EXISTS audit_engineer ON audit(engineer, event, time);
)sql";

// The order is a contract with readSession, which picks these columns by index from 0 to 17.
constexpr const char* kSessionColumns =
    "id, number, port, key_type, key, version, serials, source, created, deadline, "
    "claim_deadline, state, engineer, reason, claimed_at, held_at, ended_at, tunnel_host";

// What a store of an older schema version needs to reach kSchemaVersion; index = its version.
constexpr const char* kUpgrades[] = {
    nullptr,
    "ALTER TABLE sessions ADD COLUMN tunnel_host TEXT NOT NULL DEFAULT '';",
};
// Stops the build when the version is raised without an upgrade step: version 2 needs entries 0
// and 1, where entry 1 leads from version 1 to 2.
static_assert(std::size(kUpgrades) == kSchemaVersion);

// Call it right after the failed SQLite call, since a later call on the same connection can
// replace the message.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw tarvRegistryError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// Undone by splitWords only for words that are not empty and hold no whitespace: "a b" comes back
// as two words, and an empty word vanishes.
std::string joinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// One prepared statement with its parameters bound by position; finalized on every way out.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    // A throw here skips the destructor, but nothing leaks, because SQLite sets the statement to
    // null when preparing fails.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) fail(db, "prepare");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  // A copy would finalize the same statement twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLite numbers parameters from 1, hence the increment before use. There is no reset, so a
  // Statement serves one execution.
  Statement& bind(std::int64_t v) {
    check(sqlite3_bind_int64(stmt_, ++n_, v));
    return *this;
  }
  Statement& bind(std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary such as the result of
    // joinWords may be gone before step runs.
    check(sqlite3_bind_text(stmt_, ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // True while there is a row to read.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Constraint breaches arrive here too, such as a second open session with the same port.
    fail(db_, "step");
  }
  void run() {
    while (step()) {
    }
  }
  std::int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string text(int col) const {
    // The text is fetched before its byte count, because fetching may convert the value and change
    // its length. SQL NULL becomes an empty string.
    const auto* p = sqlite3_column_text(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(db_, "bind");
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int n_ = 0;
};

// Valid only after step has returned true, on a query that selects kSessionColumns.
tarvSessionRecord readSession(const Statement& s) {
  tarvSessionRecord r;
  r.id = s.integer(0);
  r.number = s.text(1);
  r.port = static_cast<int>(s.integer(2));
  r.keyType = s.text(3);
  r.key = s.text(4);
  r.version = s.text(5);
  r.serials = splitWords(s.text(6));
  r.source = s.text(7);
  r.created = s.integer(8);
  r.deadline = s.integer(9);
  r.claimDeadline = s.integer(10);
  r.state = s.text(11);
  r.engineer = s.text(12);
  r.reason = s.text(13);
  r.claimedAt = s.integer(14);
  r.heldAt = s.integer(15);
  r.endedAt = s.integer(16);
  r.tunnelHost = s.text(17);
  return r;
}

std::vector<tarvSessionRecord> readSessions(Statement& s) {
  std::vector<tarvSessionRecord> out;
  while (s.step()) out.push_back(readSession(s));
  return out;
}

tarvEngineer readEngineer(const Statement& s) {
  return {s.text(0), s.text(1), s.text(2), s.integer(3)};
}

// Borrows the connection that transact has already put in a transaction, and neither commits nor
// closes it.
class SqliteTx final : public tarvRegistryTx {
 public:
  explicit SqliteTx(sqlite3* db) : db_(db) {}

  std::vector<tarvSessionRecord> openSessions() override {
    Statement s(db_, std::string("SELECT ") + kSessionColumns +
                         " FROM sessions WHERE ended_at = 0 ORDER BY id");
    return readSessions(s);
  }
  std::vector<tarvSessionRecord> sessionsByKey(std::string_view key) override {
    // Ended sessions keep their key, so several rows can match; the newest comes first.
    Statement s(db_, std::string("SELECT ") + kSessionColumns +
                         " FROM sessions WHERE key = ? ORDER BY id DESC");
    s.bind(key);
    return readSessions(s);
  }
  std::vector<std::string> numbersEndedSince(std::int64_t since) override {
    // The bound is exclusive: with since 100, a session ended at 100 is left out and one ended at
    // 101 is included. Open sessions, stored with 0, stay out as long as since is not negative.
    Statement s(db_, "SELECT DISTINCT number FROM sessions WHERE ended_at > ?");
    s.bind(since);
    std::vector<std::string> out;
    while (s.step()) out.push_back(s.text(0));
    return out;
  }
  std::vector<int> portsEndedSince(std::int64_t since) override {
    Statement s(db_, "SELECT DISTINCT port FROM sessions WHERE ended_at > ?");
    s.bind(since);
    std::vector<int> out;
    while (s.step()) out.push_back(static_cast<int>(s.integer(0)));
    return out;
  }
  std::optional<tarvSessionRecord> session(std::int64_t id) override {
    Statement s(db_, std::string("SELECT ") + kSessionColumns + " FROM sessions WHERE id = ?");
    s.bind(id);
    if (!s.step()) return std::nullopt;
    return readSession(s);
  }
  std::int64_t insertSession(const tarvSessionRecord& r) override {
    // The record's own id is ignored; SQLite assigns one, which is returned.
    Statement s(db_,
                "INSERT INTO sessions(number, port, key_type, key, version, serials, source, "
                "created, deadline, claim_deadline, state, engineer, reason, claimed_at, held_at, "
                "ended_at, tunnel_host) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind(r.number).bind(r.port).bind(r.keyType).bind(r.key).bind(r.version);
    s.bind(joinWords(r.serials)).bind(r.source).bind(r.created).bind(r.deadline);
    s.bind(r.claimDeadline).bind(r.state).bind(r.engineer).bind(r.reason).bind(r.claimedAt);
    s.bind(r.heldAt).bind(r.endedAt).bind(r.tunnelHost);
    s.run();
    // This value belongs to the connection, so an insert by another process cannot disturb it.
    return sqlite3_last_insert_rowid(db_);
  }
  void updateSession(const tarvSessionRecord& r) override {
    // Writes only the fields that change during a session's life; number, port, key and deadlines
    // stay as inserted. An unknown id updates no row and raises no error.
    Statement s(db_,
                "UPDATE sessions SET state = ?, engineer = ?, reason = ?, claimed_at = ?, "
                "held_at = ?, ended_at = ?, tunnel_host = ? WHERE id = ?");
    s.bind(r.state).bind(r.engineer).bind(r.reason).bind(r.claimedAt).bind(r.heldAt);
    s.bind(r.endedAt).bind(r.tunnelHost).bind(r.id);
    s.run();
  }
  std::int64_t countEvents(std::string_view event, std::string_view source,
                           std::string_view engineer, std::int64_t since) override {
    // A filter bound as '' makes its first test true, so that column is not checked. Each filter
    // is bound twice because it fills two question marks.
    Statement s(db_,
                "SELECT count(*) FROM audit WHERE event = ? AND time > ? "
                "AND (? = '' OR source = ?) AND (? = '' OR engineer = ?)");
    s.bind(event).bind(since).bind(source).bind(source).bind(engineer).bind(engineer);
    // A count without GROUP BY yields exactly one row, even when nothing matches, so the result
    // needs no check.
    s.step();
    return s.integer(0);
  }
  void addAudit(const tarvAuditEntry& e) override {
    Statement s(db_,
                "INSERT INTO audit(time, event, number, engineer, source, version, serials, "
                "detail) VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind(e.time).bind(e.event).bind(e.number).bind(e.engineer).bind(e.source);
    s.bind(e.version).bind(e.serials).bind(e.detail);
    s.run();
  }
  std::vector<tarvAuditEntry> audit(std::int64_t afterId, int limit) override {
    // The inner query takes the newest entries and the outer one puts them back in ascending
    // order. With ids 1 to 10, afterId 4 and limit 3 it picks 10, 9, 8 and returns 8, 9, 10, not
    // 5, 6, 7.
    Statement s(db_,
                "SELECT id, time, event, number, engineer, source, version, serials, detail "
                "FROM (SELECT * FROM audit WHERE id > ? ORDER BY id DESC LIMIT ?) ORDER BY id");
    s.bind(afterId).bind(limit);
    std::vector<tarvAuditEntry> out;
    while (s.step()) {
      out.push_back({s.integer(0), s.integer(1), s.text(2), s.text(3), s.text(4), s.text(5),
                     s.text(6), s.text(7), s.text(8)});
    }
    return out;
  }
  std::vector<tarvEngineer> engineers() override {
    Statement s(db_, "SELECT name, key_type, key, added FROM engineers ORDER BY name");
    std::vector<tarvEngineer> out;
    while (s.step()) out.push_back(readEngineer(s));
    return out;
  }
  std::optional<tarvEngineer> engineerByKey(std::string_view key) override {
    Statement s(db_, "SELECT name, key_type, key, added FROM engineers WHERE key = ?");
    s.bind(key);
    if (!s.step()) return std::nullopt;
    return readEngineer(s);
  }
  std::optional<tarvEngineer> engineerByName(std::string_view name) override {
    Statement s(db_, "SELECT name, key_type, key, added FROM engineers WHERE name = ?");
    s.bind(name);
    if (!s.step()) return std::nullopt;
    return readEngineer(s);
  }
  void addEngineer(const tarvEngineer& e) override {
    // A name or key already in the table makes the insert throw; nothing is replaced.
    Statement s(db_, "INSERT INTO engineers(name, key_type, key, added) VALUES(?, ?, ?, ?)");
    s.bind(e.name).bind(e.keyType).bind(e.key).bind(e.added);
    s.run();
  }
  bool removeEngineer(std::string_view name) override {
    Statement s(db_, "DELETE FROM engineers WHERE name = ?");
    s.bind(name);
    s.run();
    // Counts the rows of the latest write on this connection, so it must be read before any other
    // write.
    return sqlite3_changes(db_) > 0;
  }

 private:
  sqlite3* db_;
};

}  // namespace

tarvSqliteRegistry::tarvSqliteRegistry(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails. Its message is copied before
    // the close that frees it.
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw tarvRegistryError("open " + path + ": " + why);
  }
  try {
    // Set first, so that the statements below already wait for a lock instead of failing at once.
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode = WAL");
    // A registration the kit was told about must survive a power cut of the relay host.
    exec("PRAGMA synchronous = FULL");
    // Every handler opens the registry; only the first open of a new file writes the schema.
    const auto version = [&] {
      // The statement ends with the lambda, so no read is left unfinished when the schema
      // transaction begins.
      Statement v(db_, "PRAGMA user_version");
      v.step();
      return v.integer(0);
    };
    // Checked first without the write lock, so opening an up-to-date file does not queue behind a
    // writer.
    if (version() != kSchemaVersion) {
      transact(true, [&](tarvRegistryTx&) {
        // Read again under the write lock, because another process may have created or upgraded
        // the schema since the first check.
        const auto now = version();
        if (now > kSchemaVersion)
          throw tarvRegistryError("registry schema is newer than this relay");
        // SQLite reports 0 for a file whose user_version was never set.
        if (now == 0) {
          exec(kSchema);
        } else {
          // Runs one step per version: from 1 it executes kUpgrades[1] and stops at 2.
          for (auto v = now; v < kSchemaVersion; ++v) exec(kUpgrades[v]);
        }
        if (now < kSchemaVersion) {
          exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
        }
      });
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the connection is
    // closed here.
    sqlite3_close(db_);
    throw;
  }
}

tarvSqliteRegistry::~tarvSqliteRegistry() {
  sqlite3_close(db_);
}

void tarvSqliteRegistry::exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    // SQLite allocates msg, so it is copied into a string before being freed.
    const std::string why = msg ? msg : sqlite3_errmsg(db_);
    sqlite3_free(msg);
    throw tarvRegistryError(why);
  }
}

// The body must not call transact on the same registry, since SQLite refuses a BEGIN inside a
// transaction. Passing false for write only delays locking; it does not forbid writes.
void tarvSqliteRegistry::transact(bool write, const std::function<void(tarvRegistryTx&)>& body) {
  // IMMEDIATE takes the write lock up front, so that two registrations never both read the
  // free numbers and then collide.
  exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
  // BEGIN stays outside the try, so a failed BEGIN does not trigger a rollback. A failed COMMIT
  // does.
  try {
    SqliteTx tx(db_);
    body(tx);
    exec("COMMIT");
  } catch (...) {
    // Called directly rather than through exec, which could throw and hide the error that led
    // here.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

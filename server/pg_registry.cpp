#include "server/pg_registry.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Any fixed number: every relay host's writers wait for the same one.
constexpr std::int64_t kWriteLock = 0x7461727652656731;  // "tarvReg1"
constexpr std::int64_t kMigrationLock = 0x746172764d696731;

constexpr const char* kSessionColumns =
    "id, number, port, key_type, key, version, serials, source, created, deadline, "
    "claim_deadline, state, engineer, reason, claimed_at, held_at, ended_at, tunnel_host";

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

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};

// One query's result; every value arrives as text.
class Rows {
 public:
  explicit Rows(PGresult* r) : r_(r) {}
  [[nodiscard]] int size() const { return PQntuples(r_.get()); }
  [[nodiscard]] std::string text(int row, int col) const {
    return std::string(PQgetvalue(r_.get(), row, col),
                       static_cast<std::size_t>(PQgetlength(r_.get(), row, col)));
  }
  [[nodiscard]] std::int64_t integer(int row, int col) const {
    const char* p = PQgetvalue(r_.get(), row, col);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(p, p + PQgetlength(r_.get(), row, col), v);
    if (ec != std::errc())
      throw tarvRegistryError("not a number in the registry: " + text(row, col));
    return v;
  }
  [[nodiscard]] const PGresult* get() const { return r_.get(); }
  [[nodiscard]] std::int64_t affected() const { return std::atoll(PQcmdTuples(r_.get())); }

 private:
  std::unique_ptr<PGresult, ResultFree> r_;
};

// A parameter, sent as text; the server infers its type from where it stands. Made implicitly
// from the values a query takes, so that a call lists them as they are.
class Param {
 public:
  Param(std::string_view v) : text_(v) {}
  Param(const std::string& v) : text_(v) {}
  Param(std::int64_t v) : text_(std::to_string(v)) {}
  Param(int v) : text_(std::to_string(v)) {}
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Runs one statement with its values apart from the SQL; throws on any error.
Rows query(PGconn* c, const char* sql, std::initializer_list<Param> params = {}) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p.text().c_str());
  PGresult* r = PQexecParams(c, sql, static_cast<int>(values.size()), nullptr, values.data(),
                             nullptr, nullptr, 0);
  Rows rows(r);
  const auto status = PQresultStatus(rows.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw tarvRegistryError(std::string("registry: ") + PQerrorMessage(c));
  }
  return rows;
}

tarvSessionRecord readSession(const Rows& s, int i) {
  tarvSessionRecord r;
  r.id = s.integer(i, 0);
  r.number = s.text(i, 1);
  r.port = static_cast<int>(s.integer(i, 2));
  r.keyType = s.text(i, 3);
  r.key = s.text(i, 4);
  r.version = s.text(i, 5);
  r.serials = splitWords(s.text(i, 6));
  r.source = s.text(i, 7);
  r.created = s.integer(i, 8);
  r.deadline = s.integer(i, 9);
  r.claimDeadline = s.integer(i, 10);
  r.state = s.text(i, 11);
  r.engineer = s.text(i, 12);
  r.reason = s.text(i, 13);
  r.claimedAt = s.integer(i, 14);
  r.heldAt = s.integer(i, 15);
  r.endedAt = s.integer(i, 16);
  r.tunnelHost = s.text(i, 17);
  return r;
}

std::vector<tarvSessionRecord> readSessions(const Rows& s) {
  std::vector<tarvSessionRecord> out;
  for (int i = 0; i < s.size(); ++i) out.push_back(readSession(s, i));
  return out;
}

std::vector<tarvEngineer> readEngineers(const Rows& s) {
  std::vector<tarvEngineer> out;
  for (int i = 0; i < s.size(); ++i)
    out.push_back({s.text(i, 0), s.text(i, 1), s.text(i, 2), s.integer(i, 3)});
  return out;
}

std::string sessionQuery(const char* where) {
  return std::string("SELECT ") + kSessionColumns + " FROM sessions " + where;
}

class PgTx final : public tarvRegistryTx {
 public:
  PgTx(PGconn* c, const std::string& host) : c_(c), host_(host) {}

  std::vector<tarvSessionRecord> openSessions() override {
    return readSessions(query(c_, sessionQuery("WHERE ended_at = 0 ORDER BY id").c_str()));
  }
  std::vector<tarvSessionRecord> sessionsByKey(std::string_view key) override {
    return readSessions(query(c_, sessionQuery("WHERE key = $1 ORDER BY id DESC").c_str(), {key}));
  }
  std::vector<std::string> numbersEndedSince(std::int64_t since) override {
    const auto s = query(c_, "SELECT DISTINCT number FROM sessions WHERE ended_at > $1", {since});
    std::vector<std::string> out;
    for (int i = 0; i < s.size(); ++i) out.push_back(s.text(i, 0));
    return out;
  }
  std::vector<int> portsEndedSince(std::int64_t since) override {
    const auto s = query(c_, "SELECT DISTINCT port FROM sessions WHERE ended_at > $1", {since});
    std::vector<int> out;
    for (int i = 0; i < s.size(); ++i) out.push_back(static_cast<int>(s.integer(i, 0)));
    return out;
  }
  std::optional<tarvSessionRecord> session(std::int64_t id) override {
    const auto s = query(c_, sessionQuery("WHERE id = $1").c_str(), {id});
    if (s.size() == 0) return std::nullopt;
    return readSession(s, 0);
  }
  std::int64_t insertSession(const tarvSessionRecord& r) override {
    const auto s = query(
        c_,
        "INSERT INTO sessions(host, number, port, key_type, key, version, serials, source, "
        "created, deadline, claim_deadline, state, engineer, reason, claimed_at, held_at, "
        "ended_at, tunnel_host) VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, "
        "$14, $15, $16, $17, $18) RETURNING id",
        {host_, r.number, r.port, r.keyType, r.key, r.version, joinWords(r.serials), r.source,
         r.created, r.deadline, r.claimDeadline, r.state, r.engineer, r.reason, r.claimedAt,
         r.heldAt, r.endedAt, r.tunnelHost});
    return s.integer(0, 0);
  }
  void updateSession(const tarvSessionRecord& r) override {
    query(c_,
          "UPDATE sessions SET state = $1, engineer = $2, reason = $3, claimed_at = $4, "
          "held_at = $5, ended_at = $6, tunnel_host = $7 WHERE id = $8",
          {r.state, r.engineer, r.reason, r.claimedAt, r.heldAt, r.endedAt, r.tunnelHost, r.id});
  }
  std::int64_t countEvents(std::string_view event, std::string_view source,
                           std::string_view engineer, std::int64_t since) override {
    return query(c_,
                 "SELECT count(*) FROM audit WHERE event = $1 AND time > $2 "
                 "AND ($3 = '' OR source = $3) AND ($4 = '' OR engineer = $4)",
                 {event, since, source, engineer})
        .integer(0, 0);
  }
  void addAudit(const tarvAuditEntry& e) override {
    query(c_,
          "INSERT INTO audit(host, time, event, number, engineer, source, version, serials, "
          "detail) VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9)",
          {host_, e.time, e.event, e.number, e.engineer, e.source, e.version, e.serials, e.detail});
  }
  std::vector<tarvAuditEntry> audit(std::int64_t afterId, int limit) override {
    const auto s = query(c_,
                         "SELECT id, time, event, number, engineer, source, version, serials, "
                         "detail FROM (SELECT * FROM audit WHERE id > $1 ORDER BY id DESC "
                         "LIMIT $2) AS newest ORDER BY id",
                         {afterId, limit});
    std::vector<tarvAuditEntry> out;
    for (int i = 0; i < s.size(); ++i) {
      out.push_back({s.integer(i, 0), s.integer(i, 1), s.text(i, 2), s.text(i, 3), s.text(i, 4),
                     s.text(i, 5), s.text(i, 6), s.text(i, 7), s.text(i, 8)});
    }
    return out;
  }
  std::vector<tarvEngineer> engineers() override {
    return readEngineers(
        query(c_, "SELECT name, key_type, key, added FROM engineers ORDER BY name"));
  }
  std::optional<tarvEngineer> engineerByKey(std::string_view key) override {
    auto e = readEngineers(
        query(c_, "SELECT name, key_type, key, added FROM engineers WHERE key = $1", {key}));
    if (e.empty()) return std::nullopt;
    return e[0];
  }
  std::optional<tarvEngineer> engineerByName(std::string_view name) override {
    auto e = readEngineers(
        query(c_, "SELECT name, key_type, key, added FROM engineers WHERE name = $1", {name}));
    if (e.empty()) return std::nullopt;
    return e[0];
  }
  void addEngineer(const tarvEngineer& e) override {
    query(c_, "INSERT INTO engineers(name, key_type, key, added) VALUES($1, $2, $3, $4)",
          {e.name, e.keyType, e.key, e.added});
  }
  bool removeEngineer(std::string_view name) override {
    return query(c_, "DELETE FROM engineers WHERE name = $1", {name}).affected() > 0;
  }

 private:
  PGconn* c_;
  const std::string& host_;
};

// Runs the SQL of a migration file; it takes no values from outside.
void runScript(PGconn* c, const std::string& sql, const std::string& name) {
  // Several statements in one text; the result is the last one's, or the first failure's.
  Rows r(PQexec(c, sql.c_str()));
  const auto status = PQresultStatus(r.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw tarvRegistryError("migration " + name + ": " + PQerrorMessage(c));
  }
}

}  // namespace

tarvPgRegistry::tarvPgRegistry(const std::string& conninfo, std::string host,
                               const fs::path& migrations)
    : host_(std::move(host)) {
  conn_ = PQconnectdb(conninfo.c_str());
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    const std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
    PQfinish(conn_);
    conn_ = nullptr;
    throw tarvRegistryError("registry: cannot connect: " + why);
  }
  // The server's notices would reach the handlers' standard error, which the client reads.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  try {
    migrate(migrations);
  } catch (...) {
    PQfinish(conn_);
    conn_ = nullptr;
    throw;
  }
}

tarvPgRegistry::~tarvPgRegistry() {
  PQfinish(conn_);
}

void tarvPgRegistry::migrate(const fs::path& migrations) {
  // NNN-name.sql by NNN; a name without a number is not a migration.
  std::map<std::int64_t, fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(migrations, ec)) {
    const std::string name = entry.path().filename().string();
    std::int64_t n = 0;
    const auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (err != std::errc() || *end != '-' || !name.ends_with(".sql") || n <= 0) continue;
    if (!files.emplace(n, entry.path()).second)
      throw tarvRegistryError("two migrations numbered " + std::to_string(n));
  }
  if (ec) throw tarvRegistryError("migrations " + migrations.string() + ": " + ec.message());
  if (files.empty()) throw tarvRegistryError("no migrations in " + migrations.string());
  const std::int64_t newest = files.rbegin()->first;

  // Every handler opens the registry; only the first open after an upgrade takes the lock.
  const bool made =
      query(conn_, "SELECT to_regclass('schema_version') IS NOT NULL").text(0, 0) == "t";
  if (made &&
      query(conn_, "SELECT coalesce(max(version), 0) FROM schema_version").integer(0, 0) == newest)
    return;
  query(conn_, "BEGIN");
  try {
    // Two hosts starting at once: one applies, the other then finds the work done.
    query(conn_, "SELECT pg_advisory_xact_lock($1)", {kMigrationLock});
    query(conn_,
          "CREATE TABLE IF NOT EXISTS schema_version(version BIGINT PRIMARY KEY, "
          "applied TIMESTAMPTZ NOT NULL DEFAULT now())");
    const std::int64_t have =
        query(conn_, "SELECT coalesce(max(version), 0) FROM schema_version").integer(0, 0);
    if (have > newest) throw tarvRegistryError("registry schema is newer than this relay");
    for (const auto& [n, path] : files) {
      if (n <= have) continue;
      std::ifstream in(path, std::ios::binary);
      const std::string sql((std::istreambuf_iterator<char>(in)), {});
      if (!in.good() && !in.eof()) throw tarvRegistryError("cannot read " + path.string());
      runScript(conn_, sql, path.filename().string());
      query(conn_, "INSERT INTO schema_version(version) VALUES($1)", {n});
    }
    query(conn_, "COMMIT");
  } catch (...) {
    PQclear(PQexec(conn_, "ROLLBACK"));
    throw;
  }
}

void tarvPgRegistry::transact(bool write, const std::function<void(tarvRegistryTx&)>& body) {
  const char* begin = write ? "BEGIN" : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
  try {
    query(conn_, begin);
  } catch (const tarvRegistryError&) {
    // A handler that lives for hours (the kit's session shell) outlasts a restart of the
    // server; nothing ran yet, so one new connection may begin again.
    if (PQstatus(conn_) == CONNECTION_OK) throw;
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK)
      throw tarvRegistryError(std::string("registry: cannot connect: ") + PQerrorMessage(conn_));
    query(conn_, begin);
  }
  // A lookup reads one snapshot; a writer waits for the others so that two registrations never
  // both read the free numbers and then collide (the unique indexes would refuse the second).
  try {
    if (write) query(conn_, "SELECT pg_advisory_xact_lock($1)", {kWriteLock});
    PgTx tx(conn_, host_);
    body(tx);
    query(conn_, "COMMIT");
  } catch (...) {
    PQclear(PQexec(conn_, "ROLLBACK"));
    throw;
  }
}

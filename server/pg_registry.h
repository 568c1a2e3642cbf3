#pragma once
// The registry in a PostgreSQL database that several relay hosts share. The database's own
// constraints keep numbers unique among open sessions on every host and ports unique per host;
// writers take one lock for their transaction, so that they see each other's changes as
// SQLite's writers do.

#include <filesystem>
#include <string>

#include "server/registry.h"

struct pg_conn;

// Owns one connection (libpq `conninfo`) as relay host `host`, whose name goes into the rows it
// writes. Applies the migrations in `migrations` (NNN-name.sql, in order of NNN) not yet in the
// database's schema_version, all in one transaction. Blocks on the server; one thread.
class tarvPgRegistry final : public tarvRegistry {
 public:
  // Throws tarvRegistryError when the server cannot be reached, a migration fails, or the
  // database's schema is newer than the migrations.
  tarvPgRegistry(const std::string& conninfo, std::string host,
                 const std::filesystem::path& migrations);
  ~tarvPgRegistry() override;
  tarvPgRegistry(const tarvPgRegistry&) = delete;
  tarvPgRegistry& operator=(const tarvPgRegistry&) = delete;

  void transact(bool write, const std::function<void(tarvRegistryTx&)>& body) override;

 private:
  void migrate(const std::filesystem::path& migrations);
  pg_conn* conn_ = nullptr;
  std::string host_;
};

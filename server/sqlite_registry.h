#pragma once
// The registry in one SQLite file in WAL mode: readers never wait for the writer, and a write
// transaction is durable once it returns.

#include <memory>
#include <string>

#include "server/registry.h"

struct sqlite3;

// Owns one connection to the file at `path` (made, with its tables, if missing). Waits up to
// five seconds for another process's write lock. One thread.
class tarvSqliteRegistry final : public tarvRegistry {
 public:
  // Throws tarvRegistryError when the file cannot be opened or its schema is not ours.
  explicit tarvSqliteRegistry(const std::string& path);
  ~tarvSqliteRegistry() override;
  tarvSqliteRegistry(const tarvSqliteRegistry&) = delete;
  tarvSqliteRegistry& operator=(const tarvSqliteRegistry&) = delete;

  void transact(bool write, const std::function<void(tarvRegistryTx&)>& body) override;

 private:
  void exec(const char* sql);
  sqlite3* db_ = nullptr;
};

#pragma once
// A private PostgreSQL server for tests: Debian's server binaries run as the postgres account
// on a cluster in a temporary folder, reached by a unix socket there only.

#include <filesystem>
#include <string>

#include "base/testing/temp_folder.h"

namespace tarv_test {

// Owns the cluster's folder and its server: makes and starts it on construction (check ok()),
// stops it with everything connected and removes the folder on destruction. Needs root, to run
// as postgres. Blocks on initdb and pg_ctl; one thread.
class PgCluster {
 public:
  // `serverSettings`: more of the server's options ("-c max_connections=3000"), for a load past
  // its defaults.
  explicit PgCluster(std::string serverSettings = "");
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  [[nodiscard]] bool ok() const { return error_.empty(); }
  [[nodiscard]] const std::string& error() const { return error_; }
  // A new empty database, and libpq's connection string for it; empty when it failed (the
  // reason in error()).
  [[nodiscard]] std::string newDatabase();
  // Stops the server, which ends every connection, and starts it again; false when it failed.
  [[nodiscard]] bool restart();

 private:
  // Runs a server binary as postgres; its exit status, its output in the log file.
  int runAsPostgres(const std::string& program, const std::vector<std::string>& args);
  [[nodiscard]] bool startServer();

  TempFolder folder_{"tarv-pg-"};
  std::filesystem::path bin_;
  std::string serverSettings_;
  std::string error_;
  bool started_ = false;
  int databases_ = 0;
};

// The test program's one cluster, started at first use and stopped at exit. Check ok().
[[nodiscard]] PgCluster& sharedPgCluster();

// A new database on the test program's one cluster (started at first use, stopped at exit):
// libpq's connection string. Throws std::runtime_error with the reason when there is no
// server, so that a case which needs one fails rather than skips.
[[nodiscard]] std::string newPgDatabase();

// One value read straight from a database, past the relay's code: the single value of a
// one-row answer, else "error: " and libpq's message. Blocks on the query.
[[nodiscard]] std::string pgScalar(const std::string& conninfo, const std::string& sql);

}  // namespace tarv_test

/*
 * Sets up a throwaway PostgreSQL server in a folder of its own and hands out fresh databases on
 * it. The constructor finds the binaries, gives the folder to postgres, runs initdb and starts the
 * server; a step that fails leaves its reason in error_ and ends the setup. The server programs
 * run through runAsPostgres, while SQL goes through libpq over the folder's Unix socket. The free
 * functions at the end share one cluster for the whole process and turn its errors into
 * exceptions.
 */
#include "server/testing/pg_cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tarv_test {

namespace fs = std::filesystem;

namespace {

// The newest installed server's bin folder, or empty.
fs::path serverBin() {
  std::vector<fs::path> found;
  std::error_code ec;
  // With the error code, a missing folder gives an empty loop instead of an exception.
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    if (fs::exists(e.path() / "bin" / "initdb") && fs::exists(e.path() / "bin" / "pg_ctl"))
      found.push_back(e.path() / "bin");
  }
  if (found.empty()) return {};
  // Debian names the folders by major version.
  return *std::ranges::max_element(found, [](const fs::path& a, const fs::path& b) {
    // Compares as numbers, since as text "9" would come after "15". A folder whose name does not
    // start with a number makes stoi throw.
    return std::stoi(a.parent_path().filename().string()) <
           std::stoi(b.parent_path().filename().string());
  });
}

}  // namespace

PgCluster::PgCluster(std::string serverSettings) : serverSettings_(std::move(serverSettings)) {
  bin_ = serverBin();
  if (bin_.empty()) {
    error_ = "no PostgreSQL server in /usr/lib/postgresql/*/bin (install Debian's postgresql)";
    return;
  }
  const ::passwd* pg = ::getpwnam("postgres");
  if (pg == nullptr) {
    error_ = "no postgres account";
    return;
  }
  // The relay's accounts reach the socket in it; the data folder inside stays postgres's own.
  if (::chown(folder_.path().c_str(), pg->pw_uid, pg->pw_gid) != 0 ||
      ::chmod(folder_.path().c_str(), 0711) != 0) {
    error_ = "cannot give the folder to postgres (run as root)";
    return;
  }
  const std::string data = (folder_.path() / "data").string();
  // initdb refuses to run as root, hence the postgres account. Trust authentication lets local
  // connections in without a password.
  if (runAsPostgres("initdb", {"-D", data, "-U", "postgres", "--auth=trust", "-E", "UTF8",
                               "--locale=C"}) != 0) {
    error_ = "initdb failed, see " + (folder_.path() / "log").string();
    return;
  }
  if (!startServer()) {
    error_ = "pg_ctl start failed, see " + (folder_.path() / "server.log").string();
    return;
  }
  // Set only once the server runs, so the destructor does not try to stop one that never started.
  started_ = true;
}

bool PgCluster::startServer() {
  // Unix socket only, and no durability: a test's cluster dies with it.
  const std::string opts = "-k " + folder_.path().string() +
                           " -c listen_addresses='' -c fsync=off -c synchronous_commit=off "
                           "-c full_page_writes=off " +
                           serverSettings_;
  // The -w makes pg_ctl wait for the server to be ready, so success means it can be connected to.
  // The options travel as one argument that pg_ctl passes through a shell, which is why the empty
  // listen_addresses is quoted.
  return runAsPostgres("pg_ctl", {"-D", (folder_.path() / "data").string(), "-w", "-l",
                                  (folder_.path() / "server.log").string(), "-o", opts, "start"}) ==
         0;
}

bool PgCluster::restart() {
  if (!started_) return false;
  // A fast stop drops the open connections but shuts down in order, so the databases are kept. The
  // socket folder stays the same, and connection strings handed out earlier work again. If the
  // stop fails, no start is tried.
  started_ = runAsPostgres("pg_ctl", {"-D", (folder_.path() / "data").string(), "-m", "fast", "-w",
                                      "stop"}) == 0 &&
             startServer();
  return started_;
}

PgCluster::~PgCluster() {
  // An immediate stop skips the final checkpoint, which is fine for data nobody will read again.
  if (started_) {
    (void)runAsPostgres(
        "pg_ctl", {"-D", (folder_.path() / "data").string(), "-m", "immediate", "-w", "stop"});
  }
}

// Returns the program's exit status, or 128 plus the signal that ended it, so SIGKILL (9) gives
// 137. It is -1 without a postgres account or a fork, 126 if the child cannot switch to the
// account or folder, and 127 if the program cannot be executed.
int PgCluster::runAsPostgres(const std::string& program, const std::vector<std::string>& args) {
  const ::passwd* pg = ::getpwnam("postgres");
  if (pg == nullptr) return -1;
  const std::string path = (bin_ / program).string();
  const std::string log = (folder_.path() / "log").string();
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // These pointers lead into argv's strings, so argv must not change after this loop.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const uid_t uid = pg->pw_uid;
  const gid_t gid = pg->pw_gid;
  const std::string home = folder_.path().string();
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, 0);
    // The order matters: setgroups and setgid need root, which setuid gives up for good.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 ||
        ::chdir(home.c_str()) != 0) {
      ::_exit(126);
    }
    // A fixed environment keeps the caller's PG variables and locale from changing what the
    // programs do.
    char* env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>("LC_ALL=C"), nullptr};
    ::execve(path.c_str(), cargv.data(), env);
    ::_exit(127);
  }
  int status = 0;
  // A wait interrupted by a signal is tried again.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string PgCluster::newDatabase() {
  if (!ok()) return {};
  const std::string base = "host=" + folder_.path().string() + " user=postgres dbname=";
  const std::string name = "t" + std::to_string(++databases_);
  // CREATE DATABASE needs a connection to an existing database, here the postgres one that initdb
  // makes.
  PGconn* c = PQconnectdb((base + "postgres").c_str());
  std::string conninfo;
  if (PQstatus(c) == CONNECTION_OK) {
    // The name is ours, not a value from outside; a name cannot be a query parameter.
    PGresult* r = PQexec(c, ("CREATE DATABASE " + name).c_str());
    if (PQresultStatus(r) == PGRES_COMMAND_OK) conninfo = base + name;
    PQclear(r);
  }
  // Covers a failed connection as well as a failed statement. The message belongs to the
  // connection, so it is copied before PQfinish.
  if (conninfo.empty()) error_ = std::string("CREATE DATABASE: ") + PQerrorMessage(c);
  PQfinish(c);
  return conninfo;
}

PgCluster& sharedPgCluster() {
  // Built on the first call and stopped at process exit. A failed setup is not tried again; later
  // callers see the same error.
  static PgCluster cluster;
  return cluster;
}

std::string newPgDatabase() {
  auto& cluster = sharedPgCluster();
  if (!cluster.ok()) throw std::runtime_error("PostgreSQL: " + cluster.error());
  std::string conninfo = cluster.newDatabase();
  if (conninfo.empty()) throw std::runtime_error("PostgreSQL: " + cluster.error());
  return conninfo;
}

std::string pgScalar(const std::string& conninfo, const std::string& sql) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  PGresult* r = PQexec(c, sql.c_str());
  // Anything but exactly one row gives text starting with "error: ", and so does a failed
  // connection, where PQexec returns null and PQresultStatus reads that as a fatal error. An SQL
  // NULL comes back as an empty string. The value is copied before PQclear frees it.
  std::string out = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1
                        ? PQgetvalue(r, 0, 0)
                        : std::string("error: ") + PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
  return out;
}

}  // namespace tarv_test

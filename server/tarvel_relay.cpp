// tarvel-relay: the maker's relay on OpenSSH sshd. sshd runs its handlers (keys, enroll,
// session, engineer-shell); the maker runs the rest as root.

#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "server/handlers.h"
#include "server/login_processes.h"
#include "server/pg_registry.h"
#include "server/public_key.h"
#include "server/relay_service.h"
#include "server/relay_settings.h"
#include "server/sqlite_registry.h"
#include "server/utc_time.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: tarvel-relay [--state DIR] COMMAND\n"
    "  engineer add NAME KEYFILE | engineer remove NAME | engineer list\n"
    "  sessions                 live sessions\n"
    "  log [COUNT]              the audit, newest last\n"
    "  expire                   end the sessions whose time is over (the timer runs it)\n"
    "  init GROUP               make DIR's registry, shared by GROUP's accounts\n"
    "                           (registry = postgresql: bring the database's schema up to date)\n"
    "run by sshd:\n"
    "  keys USER TYPE KEY | enroll | session ID | engineer-shell NAME\n";

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string_view(v);
}

// The client's address from sshd's SSH_CONNECTION ("ADDR PORT ADDR PORT").
std::string source() {
  const auto c = env("SSH_CONNECTION");
  if (!c) return "local";
  return std::string(c->substr(0, c->find(' ')));
}

bool portFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// This host's name in a shared registry's rows.
std::string hostName(const tarvRelaySettings& settings) {
  if (!settings.hostName.empty()) return settings.hostName;
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

int fail(const std::string& text) {
  std::cerr << "tarvel-relay: " << text << "\n";
  ::syslog(LOG_ERR, "%s", text.c_str());
  return 1;
}

// Makes STATE/db a folder the relay's accounts share through `group`, and the registry in it.
int init(const fs::path& state, const fs::path& dbFile, const std::string& group) {
  const ::group* g = ::getgrnam(group.c_str());
  if (g == nullptr) return fail("no group " + group);
  std::error_code ec;
  fs::create_directories(dbFile.parent_path(), ec);
  if (ec) return fail(ec.message());
  if (::chmod(state.c_str(), 0755) != 0 ||
      ::chown(dbFile.parent_path().c_str(), 0, g->gr_gid) != 0 ||
      ::chmod(dbFile.parent_path().c_str(), 02770) != 0) {
    return fail("cannot set the owner of " + dbFile.parent_path().string());
  }
  { tarvSqliteRegistry made(dbFile.string()); }
  // SQLite gives its -wal and -shm files the database file's owner and mode.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string p = dbFile.string() + suffix;
    if (!fs::exists(p)) continue;
    if (::chown(p.c_str(), 0, g->gr_gid) != 0 || ::chmod(p.c_str(), 0660) != 0) {
      return fail("cannot set the owner of " + p);
    }
  }
  return 0;
}

int run(std::vector<std::string> args) {
  fs::path state = "/var/lib/tarvel-relay";
  if (args.size() >= 2 && args[0] == "--state") {
    state = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  state = fs::absolute(state).lexically_normal();
  if (state.string().size() > 1 && state.string().back() == '/') state = state.parent_path();
  const fs::path dbFile = state / "db" / "registry.sqlite";
  const std::string& cmd = args[0];

  tarvRelaySettings settings;
  if (fs::exists(state / "relay.conf")) {
    auto parsed = tarvParseRelaySettings(readText(state / "relay.conf"));
    if (auto* err = std::get_if<std::string>(&parsed)) return fail(*err);
    settings = std::get<tarvRelaySettings>(parsed);
  }
  settings.hostName = hostName(settings);
  const bool shared = settings.registry == "postgresql";
  if (cmd == "init" && args.size() == 2 && !shared) return init(state, dbFile, args[1]);
  std::unique_ptr<tarvRegistry> registry;
  if (shared) {
    registry = std::make_unique<tarvPgRegistry>(settings.postgresql, settings.hostName,
                                                settings.postgresqlMigrations);
  } else {
    registry = std::make_unique<tarvSqliteRegistry>(dbFile.string());
  }
  // The shared database's schema is brought up to date by opening it.
  if (cmd == "init" && args.size() == 2) return 0;
  tarvRelayService service(*registry, settings, portFree);
  const std::int64_t now = tarvRelayNow();

  if (cmd == "keys" && args.size() == 4) {
    std::error_code ec;
    const tarvRelayPaths paths{fs::read_symlink("/proc/self/exe", ec).string(), state.string()};
    // Both go into key options unquoted.
    if (ec || !tarvIsPlainPath(paths.program) || !tarvIsPlainPath(paths.state)) {
      return fail("program and state paths must be plain");
    }
    std::cout << tarvKeysAnswer(service, paths, readText(state / "enroll_ed25519.pub"), args[1],
                                args[2], args[3], now, /*endStale=*/true);
    return 0;
  }
  if (cmd == "enroll" && args.size() == 1) {
    return tarvRunEnroll(service, env("SSH_ORIGINAL_COMMAND"), source(), std::cout, std::cerr);
  }
  if (cmd == "session" && args.size() == 2) {
    std::int64_t id = 0;
    std::istringstream in(args[1]);
    if (!(in >> id) || !in.eof()) return fail("bad session id");
    return tarvRunSessionShell(service, id, STDIN_FILENO, std::cout, std::cerr);
  }
  if (cmd == "engineer-shell" && args.size() == 2 && tarvIsEngineerName(args[1])) {
    return tarvRunEngineerShell(service, args[1], env("SSH_ORIGINAL_COMMAND"), source(),
                                STDIN_FILENO, std::cout, std::cerr);
  }
  if (cmd == "expire" && args.size() == 1) {
    const int n = service.expire(now);
    if (n > 0) std::cerr << "tarvel-relay: ended " << n << " sessions\n";
    // An engineer's forwards were granted at login; a login that holds no session through a
    // running hold command (ssh -N) would keep them past the session's end.
    if (const ::passwd* eng = ::getpwnam(settings.engineerUser.c_str()); eng != nullptr) {
      const int logins = tarvEndLoginsWithout(" engineer-shell ", eng->pw_uid, settings.loginGrace);
      if (logins > 0) std::cerr << "tarvel-relay: ended " << logins << " idle engineer logins\n";
    }
    return 0;
  }
  if (cmd == "engineer" && args.size() == 4 && args[1] == "add") {
    if (!tarvIsEngineerName(args[2])) return fail("a name is 1-32 letters, digits and ._-");
    std::istringstream key(readText(args[3]));
    std::string type, blob;
    key >> type >> blob;
    if (type != kTarvRelayKeyType || !tarvIsEd25519Blob(blob)) {
      return fail(args[3] + ": not an ssh-ed25519 public key");
    }
    if (auto err = service.addEngineer({args[2], type, blob, 0}, now)) return fail(*err);
    return 0;
  }
  if (cmd == "engineer" && args.size() == 3 && args[1] == "remove") {
    if (!service.removeEngineer(args[2], now)) return fail("no engineer " + args[2]);
    return 0;
  }
  if (cmd == "engineer" && args.size() == 2 && args[1] == "list") {
    for (const auto& e : service.engineers()) {
      std::cout << e.name << " " << e.keyType << " " << e.key << " added=" << tarvRelayUtc(e.added)
                << "\n";
    }
    return 0;
  }
  if (cmd == "sessions" && args.size() == 1) {
    for (const auto& r : service.liveSessions(now)) {
      std::string serials;
      for (const auto& s : r.serials) serials += (serials.empty() ? "" : ",") + s;
      std::cout << r.number << " port=" << r.port << " state=" << r.state
                << " engineer=" << (r.engineer.empty() ? "-" : r.engineer) << " source=" << r.source
                << " version=" << r.version << " deadline=" << tarvRelayUtc(r.deadline)
                << " claim_deadline=" << tarvRelayUtc(r.claimDeadline)
                << " serials=" << (serials.empty() ? "-" : serials)
                << " tunnel=" << (r.tunnelHost.empty() ? "-" : r.tunnelHost) << "\n";
    }
    return 0;
  }
  if (cmd == "log" && args.size() <= 2) {
    int count = 100;
    if (args.size() == 2) {
      std::istringstream in(args[1]);
      if (!(in >> count) || !in.eof() || count < 1) return fail("COUNT is a positive number");
    }
    for (const auto& e : service.audit(count)) {
      std::cout << tarvRelayUtc(e.time) << " " << e.event
                << " number=" << (e.number.empty() ? "-" : e.number)
                << " engineer=" << (e.engineer.empty() ? "-" : e.engineer)
                << " source=" << (e.source.empty() ? "-" : e.source)
                << " version=" << (e.version.empty() ? "-" : e.version)
                << " serials=" << (e.serials.empty() ? "-" : e.serials)
                << (e.detail.empty() ? "" : " " + e.detail) << "\n";
    }
    return 0;
  }
  std::cerr << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The handlers' standard error goes to the client; what the maker should see goes here.
  ::openlog("tarvel-relay", LOG_PID, LOG_AUTH);
  // The registry's -wal and -shm files are made by whichever account opens it first and shared
  // through the group. SQLite widens a new file's mode only after creating it; under sshd's
  // umask another account may open it in between, read-only, and fail to write.
  ::umask(0007);
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    // A registry fault: the kit reads no TARV- line and retries or reports the relay busy.
    return fail(e.what());
  }
}

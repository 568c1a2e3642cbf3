#include "server/handlers.h"

#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <variant>
#include <vector>

#include "server/listeners.h"
#include "server/login_processes.h"
#include "server/open_request.h"
#include "server/public_key.h"
#include "server/utc_time.h"

namespace {

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool isNumber(std::string_view n) {
  return n.size() == 4 && std::ranges::all_of(n, [](char c) { return c >= '0' && c <= '9'; });
}

// sshd runs a forced command through the account's shell; exec spares one process per login.
std::string forced(const tarvRelayPaths& paths, const std::string& rest) {
  return "command=\"exec " + paths.program + " --state " + paths.state + " " + rest + "\"";
}

// Waits up to `seconds` for the peer; false once it closed its side.
bool peerStays(int input, double seconds) {
  pollfd p{input, POLLIN, 0};
  const int rc = ::poll(&p, 1, static_cast<int>(seconds * 1000));
  if (rc <= 0) return true;
  char buf[512];
  return ::read(input, buf, sizeof buf) > 0;
}

}  // namespace

bool tarvIsPlainPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (("/" + std::string(path) + "/").find("/../") != std::string::npos) return false;
  return std::ranges::all_of(path, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '_' || c == '/' || c == '-';
  });
}

std::string tarvKeysAnswer(tarvRelayService& service, const tarvRelayPaths& paths,
                           std::string_view enrollKeyLine, std::string_view user,
                           std::string_view keyType, std::string_view key, std::int64_t now,
                           bool endStale) {
  if (keyType != kTarvRelayKeyType || !tarvIsEd25519Blob(key)) return "";
  const std::string keyText = std::string(keyType) + " " + std::string(key);
  const auto& s = service.settings();
  if (user == s.enrollUser) {
    const auto allowed = words(enrollKeyLine);
    if (allowed.size() < 2 || allowed[0] != keyType || allowed[1] != key) return "";
    return "restrict," + forced(paths, "enroll") + " " + keyText + "\n";
  }
  if (user == s.serviceUser) {
    const auto sessions = service.sessionsOfKey(key, now);
    if (sessions.empty()) return "";
    const auto& rec = sessions.front();
    const std::string rest = "session " + std::to_string(rec.id);
    const std::string command = forced(paths, rest);
    const auto [state, reason] = tarvRelayService::stateOf(rec, now);
    if (state == "closed") {
      // Still let the kit in to hear why. A kit past its claim wait asks for its forward before
      // it opens the shell, and takes a refusal for a cut link: it would dial again until it
      // gave up, never hearing that the session ended while it was away. Its own port may
      // listen while it rests after the end (no other session gets it, no engineer may open
      // it); a session that never got past its claim wait may listen nowhere.
      const std::int64_t end = rec.endedAt != 0        ? rec.endedAt
                               : reason == "unclaimed" ? rec.claimDeadline
                                                       : rec.deadline;
      if (rec.engineer.empty() || now >= end + s.cooldown) {
        return "restrict," + command + " " + keyText + "\n";
      }
    }
    // A kit that comes back after a cut finds its forward's port still held by its stale login,
    // which sshd would keep until client-alive gives up; that login goes now.
    if (endStale) {
      (void)tarvEndLoginsRunning(paths.program + " --state " + paths.state + " " + rest, ::getuid(),
                                 ::getpid());
    }
    return "restrict,port-forwarding,permitlisten=\"127.0.0.1:" + std::to_string(rec.port) + "\"," +
           command + " " + keyText + "\n";
  }
  if (user == s.engineerUser) {
    const auto engineer = service.engineerByKey(key);
    if (!engineer) return "";
    std::string options = "restrict";
    const auto held = service.heldBy(engineer->name, now);
    // Without a held session the key gets no forwarding at all: restrict alone forbids it,
    // where port-forwarding without permitopen would open every port.
    if (!held.empty()) {
      options += ",port-forwarding";
      for (const auto& rec : held) {
        options += ",permitopen=\"127.0.0.1:" + std::to_string(rec.port) + "\"";
      }
    }
    return options + "," + forced(paths, "engineer-shell " + engineer->name) + " " + keyText + "\n";
  }
  return "";
}

int tarvRunEnroll(tarvRelayService& service, const std::optional<std::string_view>& command,
                  const std::string& source, std::ostream& out, std::ostream& err) {
  const auto parsed = tarvParseOpenRequest(command);
  if (const auto* no = std::get_if<tarvRefusal>(&parsed)) {
    out << "TARV-ERR " << no->reason << " " << no->text << "\n" << std::flush;
    return 1;
  }
  const auto result =
      service.registerSession(std::get<tarvOpenRequest>(parsed), source, tarvRelayNow());
  if (const auto* no = std::get_if<tarvRefusal>(&result)) {
    err << "relay: refused " << source << ": " << no->text << "\n";
    ::syslog(LOG_NOTICE, "registration from %s refused: %s", source.c_str(), no->text.c_str());
    out << "TARV-ERR " << no->reason << " " << no->text << "\n" << std::flush;
    return 1;
  }
  const auto& rec = std::get<tarvSessionRecord>(result);
  ::syslog(LOG_INFO, "session %s registered from %s, port %d", rec.number.c_str(), source.c_str(),
           rec.port);
  out << "TARV-OK port=" << rec.port << " deadline=" << tarvRelayUtc(rec.deadline)
      << " number=" << rec.number << " claim_deadline=" << tarvRelayUtc(rec.claimDeadline) << "\n"
      << std::flush;
  return 0;
}

namespace {

// Several hosts share the registry: an engineer's command is told which host holds the tunnel.
bool sharedRegistry(const tarvRelayService& service) {
  return service.settings().registry == "postgresql";
}

// Waits (at most 2 s) until sshd has taken everything written to `fd`, so that a last line is
// on its way before the login that carries it is ended, and a moment more for sshd to send it.
void awaitOutputTaken(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  for (int i = 0; i < 200; ++i) {
    int queued = 0;
    const int asked = S_ISSOCK(st.st_mode)   ? ::ioctl(fd, SIOCOUTQ, &queued)
                      : S_ISFIFO(st.st_mode) ? ::ioctl(fd, FIONREAD, &queued)
                                             : -1;
    if (asked != 0 || queued == 0) break;
    ::usleep(10'000);
  }
  ::usleep(200'000);
}

int sessionShell(tarvRelayService& service, std::int64_t id, int input, std::ostream& out,
                 std::ostream& err) {
  bool claimedSaid = false, holdSaid = false;
  while (true) {
    const auto rec = service.session(id);
    if (!rec) {
      err << "relay: this session is no longer registered\n";
      return 1;
    }
    const std::int64_t now = tarvRelayNow();
    const auto [state, reason] = tarvRelayService::stateOf(*rec, now);
    if (state == "closed") {
      // Records the expiry at once rather than at the next timer run.
      if (rec->endedAt == 0) service.expire(now);
      out << "TARV-CLOSED reason=" << reason << "\n" << std::flush;
      return 0;
    }
    if (state == "unclaimed") {
      out << "TARV-WAIT claim_deadline=" << tarvRelayUtc(rec->claimDeadline) << "\n";
    } else if (state == "claimed" && !claimedSaid) {
      out << "TARV-CLAIMED\n";
      claimedSaid = true;
    } else if (state == "held" && !holdSaid) {
      out << "TARV-HOLD since=" << tarvRelayUtc(rec->heldAt) << "\n";
      holdSaid = claimedSaid = true;
    }
    out << std::flush;
    if (!out) return 0;
    // The kit never writes; the end of its input is the end of its session.
    if (!peerStays(input, service.settings().waitInterval)) return 0;
  }
}

}  // namespace

int tarvRunSessionShell(tarvRelayService& service, std::int64_t id, int input, std::ostream& out,
                        std::ostream& err) {
  // The kit asks for its forward before it opens this shell: a listener on the session's port
  // here is the tunnel's (only this session's key may listen there), where the claim wait has
  // none. Recorded once at the start, so that a stale login elsewhere never takes it back.
  const std::string& host = service.settings().hostName;
  bool tunnelHere = false;
  if (const auto rec = service.session(id);
      rec && !host.empty() && tarvLoopbackListening(rec->port)) {
    const auto recorded = service.recordTunnel(id, host, tarvRelayNow());
    tunnelHere = recorded && recorded->tunnelHost == host;
    if (tunnelHere)
      ::syslog(LOG_INFO, "session %s tunnel on this host, port %d", rec->number.c_str(), rec->port);
  }
  const int status = sessionShell(service, id, input, out, err);
  if (tunnelHere) service.leaveTunnel(id, host);
  return status;
}

int tarvRunEngineerShell(tarvRelayService& service, const std::string& engineer,
                         const std::optional<std::string_view>& command, const std::string& from,
                         int input, std::ostream& out, std::ostream& err) {
  const auto w = command ? words(*command) : std::vector<std::string>{};
  const auto usage = [&] {
    err << "usage: claim NUMBER | hold NUMBER | close NUMBER [REASON] | sessions\n";
    return 2;
  };
  if (w.empty()) return usage();
  if (w[0] == "sessions" && w.size() == 1) {
    for (const auto& rec : service.liveSessions(tarvRelayNow())) {
      if (rec.engineer != engineer) continue;
      out << rec.number << " " << rec.state << " port=" << rec.port
          << " deadline=" << tarvRelayUtc(rec.deadline) << "\n";
    }
    return 0;
  }
  if (w.size() < 2 || !isNumber(w[1])) return usage();
  const std::string& number = w[1];
  tarvEngineerAnswer answer;
  if (w[0] == "claim" && w.size() == 2) {
    answer = service.claim(engineer, number, from, tarvRelayNow());
  } else if (w[0] == "hold" && w.size() == 2) {
    answer = service.hold(engineer, number, from, tarvRelayNow());
  } else if (w[0] == "close" && w.size() <= 3) {
    const std::string reason = w.size() == 3 ? w[2] : "";
    if (!tarvIsReasonWord(reason)) {
      err << "a reason is one word of letters, digits and ._-\n";
      return 2;
    }
    answer = service.close(engineer, number, reason, from, tarvRelayNow());
  } else {
    return usage();
  }
  if (!answer.ok) {
    err << answer.text << "\n";
    ::syslog(LOG_WARNING, "engineer %s from %s: %s", engineer.c_str(), from.c_str(),
             answer.text.c_str());
    return 1;
  }
  const auto& rec = answer.session;
  const bool shared = sharedRegistry(service);
  out << rec.state << " " << rec.number << " port=" << rec.port
      << " deadline=" << tarvRelayUtc(rec.deadline);
  // The forward reaches the tunnel only on the host that holds it; "-" until the kit has one.
  if (shared) out << " host=" << (rec.tunnelHost.empty() ? "-" : rec.tunnelHost);
  out << "\n" << std::flush;
  if (w[0] != "hold") return 0;
  const std::string& here = service.settings().hostName;
  while (peerStays(input, service.settings().waitInterval)) {
    const auto current = service.session(rec.id);
    if (!current) return 1;
    const auto [state, reason] = tarvRelayService::stateOf(*current, tarvRelayNow());
    if (state == "closed") {
      out << "closed " << rec.number << " reason=" << reason << "\n" << std::flush;
    } else if (shared && !current->tunnelHost.empty() && current->tunnelHost != here) {
      // The kit came back through another host: this login's forward leads nowhere now.
      out << "moved " << rec.number << " host=" << current->tunnelHost << "\n" << std::flush;
    } else {
      continue;
    }
    // The forwards of this login were granted while the session lived; they end with it.
    awaitOutputTaken(STDOUT_FILENO);
    if (const pid_t login = tarvLoginOf(::getpid(), ::getuid()); login > 0) ::kill(login, SIGTERM);
    return 0;
  }
  return 0;
}

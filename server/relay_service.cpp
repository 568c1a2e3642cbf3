#include "server/relay_service.h"

#include <algorithm>
#include <random>
#include <set>

namespace {

std::string joinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

tarvAuditEntry entryFor(const tarvSessionRecord& rec, std::string event, std::int64_t time,
                        std::string detail) {
  return {0,          time,        std::move(event),       rec.number,       rec.engineer,
          rec.source, rec.version, joinWords(rec.serials), std::move(detail)};
}

// Ends the open records whose time is over, inside the caller's transaction.
int expireIn(tarvRegistryTx& tx, std::int64_t now) {
  int ended = 0;
  for (auto rec : tx.openSessions()) {
    const auto [state, reason] = tarvRelayService::stateOf(rec, now);
    if (state != "closed") continue;
    // The end is when the time ran out, not when someone noticed: the cool-down counts from it.
    rec.endedAt = reason == "unclaimed" ? rec.claimDeadline : rec.deadline;
    rec.state = "closed";
    rec.reason = reason;
    tx.updateSession(rec);
    tx.addAudit(entryFor(rec, "expire", rec.endedAt, reason));
    ++ended;
  }
  return ended;
}

std::uint64_t systemRandomBelow(std::uint64_t n) {
  static thread_local std::random_device rd;
  std::uniform_int_distribution<std::uint64_t> d(0, n - 1);
  return d(rd);
}

bool plainWord(std::string_view w, std::size_t min, std::size_t max) {
  return w.size() >= min && w.size() <= max && std::ranges::all_of(w, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '.' || c == '_' || c == '-';
         });
}

}  // namespace

bool tarvIsEngineerName(std::string_view name) {
  return plainWord(name, 1, 32) && name.front() != '-' && name.front() != '.';
}

bool tarvIsReasonWord(std::string_view word) {
  return plainWord(word, 0, 32);
}

tarvRelayService::tarvRelayService(tarvRegistry& registry, tarvRelaySettings settings,
                                   std::function<bool(int)> portFree,
                                   std::function<std::uint64_t(std::uint64_t)> randomBelow)
    : registry_(registry),
      settings_(std::move(settings)),
      portFree_(std::move(portFree)),
      randomBelow_(randomBelow ? std::move(randomBelow) : systemRandomBelow) {}

std::pair<std::string, std::string> tarvRelayService::stateOf(const tarvSessionRecord& rec,
                                                              std::int64_t now) {
  if (rec.state == "closed") return {"closed", rec.reason};
  if (now >= rec.deadline) return {"closed", "expired"};
  if (rec.state == "unclaimed" && now >= rec.claimDeadline) return {"closed", "unclaimed"};
  return {rec.state, ""};
}

std::variant<tarvSessionRecord, tarvRefusal> tarvRelayService::registerSession(
    const tarvOpenRequest& req, const std::string& source, std::int64_t now) {
  std::variant<tarvSessionRecord, tarvRefusal> result = tarvRefusal{"busy", "not registered"};
  registry_.transact(true, [&](tarvRegistryTx& tx) {
    expireIn(tx, now);
    if (!tx.sessionsByKey(req.key).empty()) {
      result = tarvRefusal{"bad-key", "this key is already registered"};
      return;
    }
    const auto open = tx.openSessions();
    // The address's own limits come first, so that a flood from one address is refused before
    // it can reach the shared ones.
    const auto unclaimedHere = std::ranges::count_if(
        open, [&](const auto& r) { return r.source == source && r.state == "unclaimed"; });
    if (unclaimedHere >= settings_.maxUnclaimedPerSource ||
        tx.countEvents("register", source, "", now - settings_.registrationWindow) >=
            settings_.maxRegistrationsPerSource) {
      result = tarvRefusal{"busy", "too many sessions from this address, try again later"};
      return;
    }
    if (static_cast<int>(open.size()) >= settings_.maxSessions ||
        tx.countEvents("register", "", "", now - settings_.registrationWindow) >=
            settings_.maxRegistrations) {
      result = tarvRefusal{"busy", "no free session slot, try again later"};
      return;
    }

    const std::int64_t restedSince = now - settings_.cooldown;
    std::set<std::string> usedNumbers;
    std::set<int> usedPorts;
    for (const auto& r : open) {
      usedNumbers.insert(r.number);
      usedPorts.insert(r.port);
    }
    for (auto& n : tx.numbersEndedSince(restedSince)) usedNumbers.insert(std::move(n));
    for (int p : tx.portsEndedSince(restedSince)) usedPorts.insert(p);

    std::vector<std::string> freeNumbers;
    for (int i = 0; i < 10000; ++i) {
      std::string n = std::to_string(10000 + i).substr(1);  // leading zeros kept
      if (!usedNumbers.contains(n)) freeNumbers.push_back(std::move(n));
    }
    std::vector<int> freePorts;
    for (int p = settings_.portMin; p <= settings_.portMax; ++p) {
      if (!usedPorts.contains(p)) freePorts.push_back(p);
    }
    if (freeNumbers.empty()) {
      result = tarvRefusal{"busy", "no free session number"};
      return;
    }
    int port = 0;
    // A port some other program holds on the relay is skipped; a few tries are enough.
    for (int tries = 0; tries < 200 && !freePorts.empty(); ++tries) {
      const auto i = randomBelow_(freePorts.size());
      if (portFree_(freePorts[i])) {
        port = freePorts[i];
        break;
      }
      freePorts.erase(freePorts.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (port == 0) {
      result = tarvRefusal{"busy", "no free session port"};
      return;
    }
    tarvSessionRecord rec;
    rec.number = freeNumbers[randomBelow_(freeNumbers.size())];
    rec.port = port;
    rec.keyType = req.keyType;
    rec.key = req.key;
    rec.version = req.version;
    rec.serials = req.serials;
    rec.source = source;
    rec.created = now;
    rec.deadline = now + settings_.sessionPeriod;
    rec.claimDeadline = now + settings_.claimPeriod;
    rec.state = "unclaimed";
    rec.id = tx.insertSession(rec);
    tx.addAudit(entryFor(rec, "register", now, ""));
    result = rec;
  });
  return result;
}

int tarvRelayService::expire(std::int64_t now) {
  int ended = 0;
  registry_.transact(true, [&](tarvRegistryTx& tx) { ended = expireIn(tx, now); });
  return ended;
}

std::optional<tarvSessionRecord> tarvRelayService::session(std::int64_t id) {
  std::optional<tarvSessionRecord> out;
  registry_.transact(false, [&](tarvRegistryTx& tx) { out = tx.session(id); });
  return out;
}

std::vector<tarvSessionRecord> tarvRelayService::sessionsOfKey(std::string_view key,
                                                               std::int64_t now) {
  std::vector<tarvSessionRecord> out;
  registry_.transact(false, [&](tarvRegistryTx& tx) {
    for (auto& r : tx.sessionsByKey(key)) {
      const auto [state, reason] = stateOf(r, now);
      const std::int64_t end = r.endedAt != 0          ? r.endedAt
                               : reason == "unclaimed" ? r.claimDeadline
                               : state == "closed"     ? r.deadline
                                                       : now;
      if (now < end + settings_.keepAfterEnd) out.push_back(std::move(r));
    }
  });
  return out;
}

std::vector<tarvSessionRecord> tarvRelayService::liveSessions(std::int64_t now) {
  std::vector<tarvSessionRecord> out;
  registry_.transact(false, [&](tarvRegistryTx& tx) {
    for (auto& r : tx.openSessions()) {
      if (stateOf(r, now).first != "closed") out.push_back(std::move(r));
    }
  });
  return out;
}

std::vector<tarvSessionRecord> tarvRelayService::heldBy(std::string_view engineer,
                                                        std::int64_t now) {
  std::vector<tarvSessionRecord> out;
  for (auto& r : liveSessions(now)) {
    if (r.state == "held" && r.engineer == engineer) out.push_back(std::move(r));
  }
  return out;
}

tarvEngineerAnswer tarvRelayService::claim(const std::string& engineer, const std::string& number,
                                           const std::string& from, std::int64_t now) {
  return act(Act::claim, engineer, number, "", from, now);
}

tarvEngineerAnswer tarvRelayService::hold(const std::string& engineer, const std::string& number,
                                          const std::string& from, std::int64_t now) {
  return act(Act::hold, engineer, number, "", from, now);
}

tarvEngineerAnswer tarvRelayService::close(const std::string& engineer, const std::string& number,
                                           const std::string& reason, const std::string& from,
                                           std::int64_t now) {
  return act(Act::close, engineer, number, reason, from, now);
}

tarvEngineerAnswer tarvRelayService::act(Act what, const std::string& engineer,
                                         const std::string& number, const std::string& reason,
                                         const std::string& from, std::int64_t now) {
  tarvEngineerAnswer answer;
  registry_.transact(true, [&](tarvRegistryTx& tx) {
    expireIn(tx, now);
    const std::string at = "from=" + from;
    const auto refuse = [&](std::string text) {
      tarvAuditEntry e{0, now, "claim-failed", number, engineer, "", "", "", at + " " + text};
      tx.addAudit(e);
      answer = {false, std::move(text), {}};
    };
    // Counted before the look-up, so that guessing stays slow even when a guess would hit.
    if (tx.countEvents("claim-failed", "", engineer, now - settings_.failedClaimWindow) >=
        settings_.maxFailedClaims) {
      refuse("busy: too many failed claims, wait");
      return;
    }
    std::optional<tarvSessionRecord> found;
    for (auto& r : tx.openSessions()) {
      if (r.number == number) found = std::move(r);
    }
    if (!found) {
      refuse("no live session " + number);
      return;
    }
    auto rec = std::move(*found);
    if (!rec.engineer.empty() && rec.engineer != engineer) {
      refuse("session " + number + " is another engineer's");
      return;
    }
    if (rec.state == "unclaimed") {
      rec.state = "claimed";
      rec.engineer = engineer;
      rec.claimedAt = now;
      tx.updateSession(rec);
      tx.addAudit(entryFor(rec, "claim", now, at));
    }
    if (what == Act::hold && rec.state != "held") {
      rec.state = "held";
      rec.heldAt = now;
      tx.updateSession(rec);
      tx.addAudit(entryFor(rec, "hold", now, at));
    }
    if (what == Act::close) {
      rec.state = "closed";
      rec.reason = reason;
      rec.endedAt = now;
      tx.updateSession(rec);
      tx.addAudit(entryFor(rec, "close", now, at + " reason=" + reason));
    }
    answer = {true, "", rec};
  });
  return answer;
}

std::optional<tarvSessionRecord> tarvRelayService::recordTunnel(std::int64_t id,
                                                                const std::string& host,
                                                                std::int64_t now) {
  std::optional<tarvSessionRecord> out;
  registry_.transact(true, [&](tarvRegistryTx& tx) {
    out = tx.session(id);
    if (!out || out->tunnelHost == host || stateOf(*out, now).first == "closed") return;
    out->tunnelHost = host;
    tx.updateSession(*out);
    tx.addAudit(entryFor(*out, "tunnel", now, "host=" + host));
  });
  return out;
}

void tarvRelayService::leaveTunnel(std::int64_t id, const std::string& host) {
  registry_.transact(true, [&](tarvRegistryTx& tx) {
    auto rec = tx.session(id);
    if (!rec || rec->tunnelHost != host) return;
    rec->tunnelHost.clear();
    tx.updateSession(*rec);
  });
}

std::optional<tarvEngineer> tarvRelayService::engineerByKey(std::string_view key) {
  std::optional<tarvEngineer> out;
  registry_.transact(false, [&](tarvRegistryTx& tx) { out = tx.engineerByKey(key); });
  return out;
}

std::optional<std::string> tarvRelayService::addEngineer(const tarvEngineer& e, std::int64_t now) {
  std::optional<std::string> err;
  registry_.transact(true, [&](tarvRegistryTx& tx) {
    if (tx.engineerByName(e.name)) {
      err = "engineer " + e.name + " exists";
      return;
    }
    if (auto other = tx.engineerByKey(e.key)) {
      err = "that key is engineer " + other->name + "'s";
      return;
    }
    auto rec = e;
    rec.added = now;
    tx.addEngineer(rec);
    tx.addAudit({0, now, "engineer-add", "", e.name, "", "", "", ""});
  });
  return err;
}

bool tarvRelayService::removeEngineer(const std::string& name, std::int64_t now) {
  bool removed = false;
  registry_.transact(true, [&](tarvRegistryTx& tx) {
    removed = tx.removeEngineer(name);
    if (removed) tx.addAudit({0, now, "engineer-remove", "", name, "", "", "", ""});
  });
  return removed;
}

std::vector<tarvEngineer> tarvRelayService::engineers() {
  std::vector<tarvEngineer> out;
  registry_.transact(false, [&](tarvRegistryTx& tx) { out = tx.engineers(); });
  return out;
}

std::vector<tarvAuditEntry> tarvRelayService::audit(int limit) {
  std::vector<tarvAuditEntry> out;
  registry_.transact(false, [&](tarvRegistryTx& tx) { out = tx.audit(0, limit); });
  return out;
}

/*
 * Turns the text of relay.conf into a settings value, or into a message about the first problem
 * found. Parsing starts from the defaults, and a table maps a setting's name to a small function
 * that checks the value and stores it in the field. The text is walked line by line, and the first
 * bad line ends the parse. Rules that involve several settings are checked after the last line, so
 * the order of lines in the file does not matter.
 */
#include "server/relay_settings.h"

#include <charconv>
#include <functional>
#include <map>
#include <string>

namespace {

// A carriage return is dropped at the end only, which lets files with CRLF line ends be read. The
// result is a view into the same text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The field's type decides what is accepted: "3.5" suits a double but leaves ".5" unread for an
// int and fails. Empty text, trailing units as in "10s", negative values and overflow fail too,
// and out is then left as it was.
template <typename T>
bool number(std::string_view text, T& out) {
  T v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !(v >= 0)) return false;  // NaN too
  out = v;
  return true;
}

// A login name as useradd takes it.
bool account(std::string_view text, std::string& out) {
  if (text.empty() || text.size() > 32 || text.front() == '-') return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  out = std::string(text);
  return true;
}

// A host's name or address, as engineers' ssh takes it for a destination: letters, digits and
// ".-:", not starting with "-" (which ssh would read as an option).
bool hostName(std::string_view text, std::string& out) {
  if (text.empty() || text.size() > 253 || text.front() == '-') return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '-' || c == ':'))
      return false;
  }
  out = std::string(text);
  return true;
}

// An absolute path; blanks are part of it (the value runs to the end of the line).
bool path(std::string_view text, std::string& out) {
  // Only absolute paths pass. c is unsigned so that the bytes of UTF-8 names, 0x80 and up, are not
  // taken for negative values below 0x20.
  if (text.empty() || text.front() != '/') return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  out = std::string(text);
  return true;
}

}  // namespace

std::variant<tarvRelaySettings, std::string> tarvParseRelaySettings(std::string_view text) {
  tarvRelaySettings s;
  using Setter = std::function<bool(std::string_view)>;
  // The setters write into s by reference. A setting that appears twice keeps its last value, and
  // one that is absent keeps its default.
  const std::map<std::string_view, Setter> fields = {
      {"session_period", [&](auto v) { return number(v, s.sessionPeriod); }},
      {"claim_period", [&](auto v) { return number(v, s.claimPeriod); }},
      {"wait_interval", [&](auto v) { return number(v, s.waitInterval); }},
      {"port_min", [&](auto v) { return number(v, s.portMin); }},
      {"port_max", [&](auto v) { return number(v, s.portMax); }},
      {"cooldown", [&](auto v) { return number(v, s.cooldown); }},
      {"keep_after_end", [&](auto v) { return number(v, s.keepAfterEnd); }},
      {"max_sessions", [&](auto v) { return number(v, s.maxSessions); }},
      {"max_unclaimed_per_source", [&](auto v) { return number(v, s.maxUnclaimedPerSource); }},
      {"registration_window", [&](auto v) { return number(v, s.registrationWindow); }},
      {"max_registrations_per_source",
       [&](auto v) { return number(v, s.maxRegistrationsPerSource); }},
      {"max_registrations", [&](auto v) { return number(v, s.maxRegistrations); }},
      {"failed_claim_window", [&](auto v) { return number(v, s.failedClaimWindow); }},
      {"max_failed_claims", [&](auto v) { return number(v, s.maxFailedClaims); }},
      {"login_grace", [&](auto v) { return number(v, s.loginGrace); }},
      {"enroll_user", [&](auto v) { return account(v, s.enrollUser); }},
      {"service_user", [&](auto v) { return account(v, s.serviceUser); }},
      {"engineer_user", [&](auto v) { return account(v, s.engineerUser); }},
      {"registry",
       [&](auto v) {
         // Stored before it is checked, which does no harm: a false result ends the parse and s is
         // dropped.
         s.registry = std::string(v);
         return v == "sqlite" || v == "postgresql";
       }},
      // libpq's "key=value ..." form or a postgresql:// URI; "#" cannot appear in it.
      {"postgresql",
       [&](auto v) {
         s.postgresql = std::string(v);
         return !v.empty();
       }},
      {"postgresql_migrations", [&](auto v) { return path(v, s.postgresqlMigrations); }},
      {"host_name", [&](auto v) { return hostName(v, s.hostName); }},
  };
  int lineNo = 0;
  while (!text.empty()) {
    // Blank and comment lines count too, so the number matches what an editor shows.
    ++lineNo;
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (const auto hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;
    // Only the first "=" splits the line, so "postgresql = host=db dbname=relay" keeps "host=db
    // dbname=relay" as its value.
    const auto eq = line.find('=');
    const std::string where = "relay.conf line " + std::to_string(lineNo);
    if (eq == std::string_view::npos) return where + ": expected name = value";
    const auto name = trim(line.substr(0, eq));
    const auto it = fields.find(name);
    if (it == fields.end()) return where + ": unknown setting " + std::string(name);
    if (!it->second(trim(line.substr(eq + 1)))) return where + ": bad value";
  }
  // Setting one end alone can fail against the other's default: port_min = 31000 without port_max
  // is refused, as 31000 > 29999.
  if (s.portMin < 1024 || s.portMax > 65535 || s.portMin > s.portMax) {
    return std::string("relay.conf: port_min..port_max must lie within 1024..65535");
  }
  // The shells poll the registry at this pace; none at all would spin.
  if (!(s.waitInterval >= 0.05 && s.waitInterval <= 60) || !(s.loginGrace <= 3600)) {
    return std::string(
        "relay.conf: wait_interval must lie within 0.05..60 s, login_grace within 1 h");
  }
  if (s.claimPeriod > s.sessionPeriod)
    return std::string("relay.conf: claim_period > session_period");
  // One flooding address must run into its own limit before the shared one.
  if (s.maxRegistrationsPerSource >= s.maxRegistrations ||
      s.maxUnclaimedPerSource >= s.maxSessions) {
    return std::string("relay.conf: per-source limits must stay below the totals");
  }
  // The reverse is accepted: a connection string may stay in the file while the registry is
  // sqlite.
  if (s.registry == "postgresql" && s.postgresql.empty()) {
    return std::string("relay.conf: registry = postgresql needs postgresql = CONNINFO");
  }
  return s;
}

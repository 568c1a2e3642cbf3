#pragma once
// The relay's settings: periods, the forward port range and the limits against a public
// enrollment key. Read from STATE/relay.conf, "name = value" lines; "#" starts a comment.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

// A plain value; every period in seconds.
struct tarvRelaySettings {
  std::int64_t sessionPeriod = 4 * 3600;  // registration to the session's end
  std::int64_t claimPeriod = 3600;        // the engineer must claim within it
  double waitInterval = 3.0;              // between TARV-WAIT lines and registry looks
  int portMin = 20000;                    // forward ports, both ends included
  int portMax = 29999;
  std::int64_t cooldown = 3600;      // an ended session's number and port rest this long
  std::int64_t keepAfterEnd = 3600;  // an ended session's key may still log in to hear why
  int maxSessions = 2000;            // live sessions in total
  int maxUnclaimedPerSource = 5;     // live unclaimed sessions from one address
  std::int64_t registrationWindow = 3600;
  int maxRegistrationsPerSource = 20;  // per window, from one address
  int maxRegistrations = 2000;         // per window, in total
  std::int64_t failedClaimWindow = 600;
  int maxFailedClaims = 10;  // per window, per engineer
  double loginGrace = 10;    // an engineer's login may start its hold command within it
  std::string enrollUser = "tarvenroll";  // registration only
  std::string serviceUser = "tarvsvc";    // the kits' claim wait and tunnel
  std::string engineerUser = "tarveng";   // every engineer, told apart by key
  // Where the registry lives: "sqlite" (a file in the state folder, for one host) or
  // "postgresql" (a database that several hosts share, reached by libpq's `postgresql`
  // connection string, its schema from the migrations folder).
  std::string registry = "sqlite";
  std::string postgresql;
  std::string postgresqlMigrations = "/usr/share/tarvel-relay/migrations/pg";
  // This host's name in the shared registry's rows, and the name or address by which engineers
  // reach this host directly (their command is sent to the host that holds a tunnel); the
  // system's host name when empty.
  std::string hostName;

  friend bool operator==(const tarvRelaySettings&, const tarvRelaySettings&) = default;
};

// Parses the settings file's text over the defaults; an error names the first bad line.
// Pure; any thread.
[[nodiscard]] std::variant<tarvRelaySettings, std::string> tarvParseRelaySettings(
    std::string_view text);

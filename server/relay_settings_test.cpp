/*
 * Feeds whole settings texts to tarvParseRelaySettings and checks the variant it returns:
 * filled-in settings when a text is accepted, a string when it is refused. Accepted texts are
 * compared field by field. Refused ones are checked only for the kind of result, so the wording of
 * a refusal can change without breaking a test.
 */
#include "server/relay_settings.h"

#include <gtest/gtest.h>

namespace {

TEST(RelaySettings, ReadsNamesOverTheDefaults) {
  // One text mixes the forms the parser must take: a comment line, a leading blank, an equals sign
  // without blanks, a trailing comment, an empty line and a CRLF ending.
  const auto r = tarvParseRelaySettings(
      "# periods\nsession_period = 60\n claim_period=30 # short\n\nwait_interval = 0.2\r\n"
      "port_min = 31000\nport_max = 31009\nengineer_user = tarveng\n");
  ASSERT_TRUE(std::holds_alternative<tarvRelaySettings>(r)) << std::get<std::string>(r);
  const auto& s = std::get<tarvRelaySettings>(r);
  EXPECT_EQ(s.sessionPeriod, 60);
  EXPECT_EQ(s.claimPeriod, 30);
  EXPECT_DOUBLE_EQ(s.waitInterval, 0.2);
  EXPECT_EQ(s.portMin, 31000);
  EXPECT_EQ(s.portMax, 31009);
  // Compared with a default-constructed object rather than a number, so the test still holds when
  // the default changes.
  EXPECT_EQ(s.maxSessions, tarvRelaySettings{}.maxSessions);
  EXPECT_EQ(s.registry, "sqlite") << "one host's own file unless told";
}

TEST(RelaySettings, ChoosesTheSharedRegistry) {
  // The postgresql value holds blanks and equals signs of its own, so only the first equals sign
  // may part name from value.
  const auto r = tarvParseRelaySettings(
      "registry = postgresql\npostgresql = host=/run/postgresql dbname=tarvel user=tarvel\n"
      "host_name = relay2\npostgresql_migrations = /opt/pg\n");
  ASSERT_TRUE(std::holds_alternative<tarvRelaySettings>(r)) << std::get<std::string>(r);
  const auto& s = std::get<tarvRelaySettings>(r);
  EXPECT_EQ(s.registry, "postgresql");
  EXPECT_EQ(s.postgresql, "host=/run/postgresql dbname=tarvel user=tarvel");
  EXPECT_EQ(s.hostName, "relay2");
  EXPECT_EQ(s.postgresqlMigrations, "/opt/pg");
  // A folder may hold blanks: a source tree's, say.
  const auto spaced = tarvParseRelaySettings("postgresql_migrations = /root/my tree/pg\n");
  ASSERT_TRUE(std::holds_alternative<tarvRelaySettings>(spaced)) << std::get<std::string>(spaced);
  EXPECT_EQ(std::get<tarvRelaySettings>(spaced).postgresqlMigrations, "/root/my tree/pg");
}

TEST(RelaySettings, RefusesWhatWouldBreakTheRules) {
  // Each entry is a complete text parsed by itself, so a limit between two settings is tested
  // against the default of the one not named.
  const char* bad[] = {
      "session_period",                       // no value
      "sesion_period = 1",                    // unknown name
      "max_sessions = -1",                    // negative
      "max_sessions = 5x",                    // trailing junk
      "port_min = 80",                        // privileged
      "port_min = 3000\nport_max = 2000",     // empty range
      "claim_period = 99999",                 // beyond the session
      "max_registrations_per_source = 2000",  // a flood could take them all
      "engineer_user = Root;",
      "wait_interval = nan",
      "wait_interval = inf",
      "wait_interval = 0",  // the shells would spin
      "registry = mysql",
      "registry = postgresql",  // and where?
      "host_name = relay 2",
      "host_name = -oProxyCommand=x",  // an option to the engineers' ssh
      "host_name = relay;2",
      "postgresql_migrations = pg",  // relative
  };
  for (const char* text : bad) {
    EXPECT_TRUE(std::holds_alternative<std::string>(tarvParseRelaySettings(text))) << text;
  }
}

}  // namespace

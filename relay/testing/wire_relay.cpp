#include "relay/testing/wire_relay.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/testing/case_limit.h"
#include "relay/ssh_key.h"

namespace tarv_test {

std::optional<tarvResult<tarvRelayConfig>> wireRelayConfig(std::string& why) {
  const char* json = std::getenv("TARV_RELAY_CONFIG_JSON");
  if (json == nullptr) {
    const char* unavailable = std::getenv("TARV_RELAY_UNAVAILABLE");
    why = unavailable ? unavailable : "run through tests/relay/with-relay";
    return std::nullopt;
  }
  const auto j = nlohmann::json::parse(json);
  tarvRelayConfig config;
  config.RelayHost = j.at("relay_host").get<std::string>();
  config.RelayPort = j.at("relay_port").get<int>();
  config.RelayUser = j.at("relay_user").get<std::string>();
  config.EnrollUser = j.at("enroll_user").get<std::string>();
  if (j.contains("adb_port")) config.ADBPort = j.at("adb_port").get<int>();
  auto host = tarvParseHostKey(j.at("host_key").get<std::string>());
  if (!host) return tarvResult<tarvRelayConfig>(tarvFail("host key: " + host.error().message()));
  auto enroll = tarvParseSigner(j.at("enroll_key").get<std::string>());
  if (!enroll) {
    return tarvResult<tarvRelayConfig>(tarvFail("enroll key: " + enroll.error().message()));
  }
  config.hostKey = *host;
  config.enrollSigner = *enroll;
  return tarvResult<tarvRelayConfig>(std::move(config));
}

void WireRelayTest::SetUp() {
  std::string why;
  auto wire = wireRelayConfig(why);
  // The real peer is the point of these cases: one that cannot be had is a failure, never a
  // skip that reads as a pass.
  ASSERT_TRUE(wire) << "no relay stand-in: " << why;
  ASSERT_TRUE(*wire) << wire->error().message();
  config = **wire;
  noteStep("meeting with-relay's stand-in on port " + std::to_string(config.RelayPort));
}

}  // namespace tarv_test

#pragma once
// The relay stand-in that tests/relay/with-relay started around a test, as the kit's relay
// configuration. Header-only: the wire tests build for Windows too.

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/error.h"
#include "relay/relay_config.h"
#include "relay/ssh_key.h"

// Nothing when the test runs without with-relay (`why` then says so); an error when the
// description it left is unusable.
inline std::optional<tarvResult<tarvRelayConfig>> tarvWireRelayConfig(std::string& why) {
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

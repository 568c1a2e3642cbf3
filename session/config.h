#pragma once
// The built-in configuration: decoded and checked once at start, then passed by value.

#include <string>
#include <string_view>
#include <vector>

#include "adb/platform_pin.h"
#include "base/error.h"
#include "relay/relay_config.h"
#include "relay/ssh_key.h"

struct tarvConfig {
  std::string RelayHost;
  int RelayPort = 0;
  std::string RelayUser;
  std::string EnrollUser;
  int ADBPort = 0;
  std::string HostKey;
  std::string EnrollKey;
  tarvPlatformPin PlatformTools;
  std::vector<std::string> AllowedSerials;
  tarvSshKey hostKey;       // parsed HostKey
  tarvSshKey enrollSigner;  // signer made from EnrollKey
};

// The checks in their order, each with its owner-facing message. Pure; any thread.
[[nodiscard]] tarvResult<tarvConfig> tarvDecodeConfig(std::string_view builtIn);
// The configuration text embedded by the build.
[[nodiscard]] std::string_view tarvBuiltInConfig();
// The part of the configuration the relay link needs.
[[nodiscard]] tarvRelayConfig tarvRelaySettings(const tarvConfig& config);

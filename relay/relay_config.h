#pragma once
// What the relay link needs of the built-in configuration.

#include <string>
#include <vector>

#include "relay/ssh_key.h"

struct tarvRelayConfig {
  std::string RelayHost;
  int RelayPort = 0;
  std::string RelayUser;
  std::string EnrollUser;
  tarvSshKey hostKey;       // the pinned relay host key
  tarvSshKey enrollSigner;  // the enrollment key
  int ADBPort = 0;          // the private adb port the tunnel bridges to
  std::vector<std::string> AllowedSerials;
};

#pragma once
// The environment of every adb process the kit starts.

#include <string>
#include <vector>

// The kit's current environment, in its order, without the variables that could point adb at
// another server, socket, device or key set, then "ADB_MDNS_AUTO_CONNECT=tarvel-none". Built
// afresh at every call; any thread.
[[nodiscard]] std::vector<std::string> tarvAdbEnv();

// The same over a given environment. Pure.
[[nodiscard]] std::vector<std::string> tarvAdbEnvFrom(const std::vector<std::string>& env);

#include "adb/adb_env.h"

#include <array>
#include <string_view>

#include "platform/env.h"

namespace {

constexpr std::array<std::string_view, 6> kRemoved = {
    "ADB_SERVER_SOCKET", "ANDROID_ADB_SERVER_ADDRESS", "ANDROID_ADB_SERVER_PORT", "ANDROID_SERIAL",
    "ADB_VENDOR_KEYS",   "ADB_MDNS_AUTO_CONNECT",
};

// Windows compares variable names without regard to letter case; so do we, on every target.
std::string upperName(std::string_view entry) {
  std::string name(entry.substr(0, entry.find('=')));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return name;
}

}  // namespace

std::vector<std::string> tarvAdbEnvFrom(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  out.reserve(env.size() + 1);
  for (const auto& entry : env) {
    const std::string name = upperName(entry);
    bool removed = false;
    for (auto r : kRemoved) removed = removed || name == r;
    if (!removed) out.push_back(entry);
  }
  // Keeps the server from connecting by itself to devices it discovers on the network.
  out.emplace_back("ADB_MDNS_AUTO_CONNECT=tarvel-none");
  return out;
}

std::vector<std::string> tarvAdbEnv() {
  return tarvAdbEnvFrom(tarvCurrentEnvironment());
}

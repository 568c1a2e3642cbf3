#include "session/config.h"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/base64.h"

namespace {
using nlohmann::json;

const std::string kNoConfig = "комплект собран без конфигурации. Сообщите инженеру";
const std::string kInvalid = "неверная конфигурация комплекта";
const std::string kIncomplete = "неполная конфигурация комплекта";
const std::string kIncompleteTools = "неполная конфигурация platform-tools";
const std::string kBadHostKey = "неверный ключ сервера в конфигурации";
const std::string kBadEnrollKey = "неверный ключ регистрации в конфигурации";

// Reads one field if present: null counts as absent, any other type mismatch fails.
bool readString(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool readInt(const json& obj, const char* key, int& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  // Out-of-range values become 0 so that the range check, not the type check, catches them.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    out = v <= 65535 ? static_cast<int>(v) : 0;
  } else {
    const auto v = it->get<std::int64_t>();
    out = (v >= 0 && v <= 65535) ? static_cast<int>(v) : 0;
  }
  return true;
}

// An optional byte count: a non-negative integer.
bool readSize(const json& value, std::uint64_t& out) {
  if (value.is_null()) return true;
  if (!value.is_number_unsigned()) return false;
  out = value.get<std::uint64_t>();
  return true;
}

bool readTypes(const json& root, tarvConfig& c) {
  if (!root.is_object()) return false;
  if (!readString(root, "relay_host", c.RelayHost) || !readInt(root, "relay_port", c.RelayPort) ||
      !readString(root, "relay_user", c.RelayUser) ||
      !readString(root, "enroll_user", c.EnrollUser) || !readInt(root, "adb_port", c.ADBPort) ||
      !readString(root, "host_key", c.HostKey) || !readString(root, "enroll_key", c.EnrollKey)) {
    return false;
  }
  if (auto it = root.find("platform_tools"); it != root.end() && !it->is_null()) {
    if (!it->is_object()) return false;
    if (!readString(*it, "url", c.PlatformTools.URL) ||
        !readString(*it, "sha256", c.PlatformTools.SHA256)) {
      return false;
    }
    if (auto files = it->find("files"); files != it->end() && !files->is_null()) {
      if (!files->is_object()) return false;
      for (const auto& [name, digest] : files->items()) {
        if (!digest.is_string()) return false;
        c.PlatformTools.Files[name] = digest.get<std::string>();
      }
    }
    // The lengths bound the download and the unpacking; without them stated limits apply.
    if (auto size = it->find("size"); size != it->end() && !readSize(*size, c.PlatformTools.Size)) {
      return false;
    }
    if (auto sizes = it->find("sizes"); sizes != it->end() && !sizes->is_null()) {
      if (!sizes->is_object()) return false;
      for (const auto& [name, length] : sizes->items()) {
        std::uint64_t n = 0;
        if (length.is_null() || !readSize(length, n)) return false;
        c.PlatformTools.Sizes[name] = n;
      }
    }
  }
  if (auto it = root.find("allowed_serials"); it != root.end() && !it->is_null()) {
    if (!it->is_array()) return false;
    for (const auto& serial : *it) {
      if (!serial.is_string()) return false;
      c.AllowedSerials.push_back(serial.get<std::string>());
    }
  }
  return true;
}

bool inPortRange(int port) {
  return port >= 1 && port <= 65535;
}
}  // namespace

tarvResult<tarvConfig> tarvDecodeConfig(std::string_view builtIn) {
  if (builtIn.empty()) return tarvFail(kNoConfig);
  const auto decoded = tarvDecodeBase64(builtIn);
  if (!decoded) return tarvFail(kInvalid);
  tarvConfig c;
  const json root = json::parse(*decoded, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded() || !readTypes(root, c)) return tarvFail(kInvalid);

  if (c.RelayHost.empty() || !inPortRange(c.RelayPort) || !inPortRange(c.ADBPort) ||
      c.RelayUser.empty() || c.EnrollUser.empty() || c.AllowedSerials.empty() ||
      c.PlatformTools.URL.empty() || c.PlatformTools.SHA256.size() != 64) {
    return tarvFail(kIncomplete);
  }
  for (const char* name : {"adb.exe", "AdbWinApi.dll", "AdbWinUsbApi.dll"}) {
    auto it = c.PlatformTools.Files.find(name);
    if (it == c.PlatformTools.Files.end() || it->second.size() != 64) {
      return tarvFail(kIncompleteTools);
    }
  }
  auto hostKey = tarvParseHostKey(c.HostKey);
  if (!hostKey) return tarvFail(kBadHostKey);
  c.hostKey = *hostKey;
  auto signer = tarvParseSigner(c.EnrollKey);
  if (!signer) return tarvFail(kBadEnrollKey);
  c.enrollSigner = *signer;
  return c;
}

tarvRelayConfig tarvRelaySettings(const tarvConfig& config) {
  tarvRelayConfig r;
  r.RelayHost = config.RelayHost;
  r.RelayPort = config.RelayPort;
  r.RelayUser = config.RelayUser;
  r.EnrollUser = config.EnrollUser;
  r.hostKey = config.hostKey;
  r.enrollSigner = config.enrollSigner;
  r.ADBPort = config.ADBPort;
  r.AllowedSerials = config.AllowedSerials;
  return r;
}

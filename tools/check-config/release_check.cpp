#include "tools/check-config/release_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "adb/bare_name.h"
#include "base/base64.h"
#include "platform/https_get.h"
#include "relay/ssh_key.h"
#include "session/config.h"

namespace {
using nlohmann::json;

// The ordinary adb server's port: the kit's private server must never take it.
constexpr int kOrdinaryAdbPort = 5037;
constexpr std::array<const char*, 3> kPinnedFiles = {"adb.exe", "AdbWinApi.dll",
                                                     "AdbWinUsbApi.dll"};

class Problems {
 public:
  void add(std::string_view field, std::string_view text) {
    lines_.push_back(std::string(field) + ": " + std::string(text));
  }
  [[nodiscard]] bool empty() const { return lines_.empty(); }
  [[nodiscard]] std::vector<std::string> take() { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
};

// The member, or null after reporting it missing; null counts as missing, as for the kit.
const json* member(const json& obj, const char* key, std::string_view field, Problems& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    out.add(field, "missing");
    return nullptr;
  }
  return &*it;
}

const std::string* stringMember(const json& obj, const char* key, std::string_view field,
                                Problems& out) {
  const json* v = member(obj, key, field, out);
  if (v == nullptr) return nullptr;
  if (!v->is_string()) {
    out.add(field, "must be a string");
    return nullptr;
  }
  const auto* s = v->get_ptr<const std::string*>();
  if (s->empty()) {
    out.add(field, "empty");
    return nullptr;
  }
  return s;
}

bool allOf(std::string_view text, std::string_view extra) {
  for (const char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool isDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void checkName(const json& root, const char* key, std::string_view extra, const char* what,
               Problems& out) {
  const std::string* s = stringMember(root, key, key, out);
  if (s != nullptr && !allOf(*s, extra)) out.add(key, what);
}

// The port, or nothing once the reason it is not one is reported.
std::optional<int> checkPort(const json& root, const char* key, Problems& out) {
  const json* v = member(root, key, key, out);
  if (v == nullptr) return std::nullopt;
  if (!v->is_number_integer()) {
    out.add(key, "must be an integer");
    return std::nullopt;
  }
  const bool inRange = v->is_number_unsigned()
                           ? v->get<std::uint64_t>() >= 1 && v->get<std::uint64_t>() <= 65535
                           : v->get<std::int64_t>() >= 1 && v->get<std::int64_t>() <= 65535;
  if (!inRange) {
    out.add(key, "must lie between 1 and 65535");
    return std::nullopt;
  }
  return v->get<int>();
}

void checkDigest(const json& obj, const char* key, std::string_view field, Problems& out) {
  const std::string* s = stringMember(obj, key, field, out);
  if (s != nullptr && !isDigest(*s)) out.add(field, "must be 64 lower-case hexadecimal digits");
}

void checkPlatformTools(const json& root, Problems& out) {
  const json* pin = member(root, "platform_tools", "platform_tools", out);
  if (pin == nullptr) return;
  if (!pin->is_object()) {
    out.add("platform_tools", "must be an object");
    return;
  }
  if (const std::string* url = stringMember(*pin, "url", "platform_tools.url", out)) {
    if (!url->starts_with("https://")) {
      out.add("platform_tools.url", "must be an https:// address");
    } else if (auto ok = tarvCheckHttpsUrl(*url); !ok) {
      out.add("platform_tools.url", ok.error().message());
    }
  }
  checkDigest(*pin, "sha256", "platform_tools.sha256", out);

  const json* files = member(*pin, "files", "platform_tools.files", out);
  if (files == nullptr) return;
  if (!files->is_object()) {
    out.add("platform_tools.files", "must be an object of file names and digests");
    return;
  }
  for (const char* name : kPinnedFiles) {
    if (!files->contains(name)) out.add("platform_tools.files", std::string("lacks ") + name);
  }
  for (const auto& [name, digest] : files->items()) {
    const std::string field = "platform_tools.files[\"" + name + "\"]";
    if (!tarvIsBareName(name)) out.add(field, "must be a bare file name");
    if (!digest.is_string() || !isDigest(digest.get<std::string>())) {
      out.add(field, "must be 64 lower-case hexadecimal digits");
    }
  }
}

void checkSerials(const json& root, Problems& out) {
  const json* serials = member(root, "allowed_serials", "allowed_serials", out);
  if (serials == nullptr) return;
  if (!serials->is_array()) {
    out.add("allowed_serials", "must be an array of strings");
    return;
  }
  if (serials->empty()) {
    out.add("allowed_serials", "empty: the kit would serve no scope");
    return;
  }
  for (std::size_t i = 0; i < serials->size(); ++i) {
    const json& serial = (*serials)[i];
    const std::string field = "allowed_serials[" + std::to_string(i) + "]";
    if (!serial.is_string() || serial.get<std::string>().empty() ||
        !allOf(serial.get<std::string>(), "._:-")) {
      out.add(field, "must be an adb serial number (letters, digits, '.', '_', ':', '-')");
    }
  }
}

void checkKeys(const json& root, Problems& out) {
  // The parsers' own errors are not passed on: they may quote the text they were given.
  if (const std::string* host = stringMember(root, "host_key", "host_key", out)) {
    if (!tarvParseHostKey(*host)) {
      out.add("host_key", "must be one line \"ssh-ed25519 <key>\": the relay's Ed25519 host key");
    }
  }
  if (const std::string* enroll = stringMember(root, "enroll_key", "enroll_key", out)) {
    if (!tarvParseSigner(*enroll)) {
      out.add("enroll_key",
              "must be an unencrypted Ed25519 private key in the OpenSSH format "
              "(ssh-keygen -t ed25519 -N '')");
    }
  }
}

// "line L, column C" of a byte offset: the parser's own message may quote the text.
std::string position(std::string_view text, std::size_t byte) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}
}  // namespace

std::vector<std::string> tarvCheckReleaseConfig(std::string_view fileText) {
  Problems out;
  json root;
  try {
    root = json::parse(fileText);
  } catch (const json::parse_error& e) {
    out.add("config", "not valid JSON at " + position(fileText, e.byte == 0 ? 0 : e.byte - 1));
    return out.take();
  }
  if (!root.is_object()) {
    out.add("config", "must be one JSON object");
    return out.take();
  }

  checkName(root, "relay_host", ".-", "must be a host name or an IPv4 address", out);
  checkPort(root, "relay_port", out);
  checkName(root, "relay_user", "._-", "must be an account name (letters, digits, '.', '_', '-')",
            out);
  checkName(root, "enroll_user", "._-", "must be an account name (letters, digits, '.', '_', '-')",
            out);
  if (checkPort(root, "adb_port", out) == kOrdinaryAdbPort) {
    out.add("adb_port", "must not be 5037, the port of an ordinary adb server");
  }
  checkKeys(root, out);
  checkPlatformTools(root, out);
  checkSerials(root, out);

  // The build embeds the compact text in Base64; the kit decodes exactly that.
  if (auto decoded = tarvDecodeConfig(tarvEncodeBase64(root.dump())); !decoded) {
    out.add("config", "the kit refuses it: " + decoded.error().message());
  }
  return out.take();
}

#include "tools/check-config/release_check.h"

#include <arpa/inet.h>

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

bool isDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A dotted IPv4 address: four decimal parts of 0 to 255, none with a leading zero.
std::optional<std::array<unsigned, 4>> ipv4(std::string_view text) {
  std::array<unsigned, 4> parts{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view part = text.substr(0, dot);
    if (!isDigits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0')) {
      return std::nullopt;
    }
    parts[i] = static_cast<unsigned>(std::stoul(std::string(part)));
    if (parts[i] > 255) return std::nullopt;
    text.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  return parts;
}

// A DNS name: labels of 1 to 63 letters, digits and inner hyphens, 253 characters at most, the
// last label not all digits (that would be an address). A leading '-' never passes, so the
// value can never reach ssh or a resolver as an option.
bool isHostName(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  std::string_view last;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view label =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || !allOf(label, "-") || label.front() == '-' ||
        label.back() == '-') {
      return false;
    }
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return !isDigits(last);
}

// Addresses no owner's computer reaches over the internet: this host, private and shared
// networks, link-local, unspecified, multicast and reserved.
bool internalV4(const std::array<unsigned, 4>& a) {
  return a[0] == 0 || a[0] == 10 || a[0] == 127 || a[0] >= 224 ||
         (a[0] == 100 && a[1] >= 64 && a[1] <= 127) || (a[0] == 169 && a[1] == 254) ||
         (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

bool internalV6(const std::array<unsigned char, 16>& a) {
  const bool zeroPrefix = std::all_of(a.begin(), a.begin() + 10, [](auto b) { return b == 0; });
  if (zeroPrefix && a[10] == 0xff && a[11] == 0xff) return internalV4({a[12], a[13], a[14], a[15]});
  if (std::all_of(a.begin(), a.begin() + 15, [](auto b) { return b == 0; })) return a[15] <= 1;
  return (a[0] & 0xfe) == 0xfc || (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) || a[0] == 0xff;
}

// A host name or an address, reported under `field`; internal ones only in a test release.
void checkHost(std::string_view field, std::string_view host, tarvReleaseKind kind, Problems& out) {
  const std::string internal =
      "an address on this computer or a private network: an owner's kit never reaches it "
      "(check-config --test-release allows it for tests)";
  if (const auto v4 = ipv4(host)) {
    if (kind == tarvReleaseKind::Owner && internalV4(*v4)) out.add(field, internal);
    return;
  }
  std::array<unsigned char, 16> v6{};
  if (host.find(':') != std::string_view::npos &&
      inet_pton(AF_INET6, std::string(host).c_str(), v6.data()) == 1) {
    if (kind == tarvReleaseKind::Owner && internalV6(v6)) out.add(field, internal);
    return;
  }
  if (!isHostName(host)) {
    out.add(field,
            "must be a host name (letters, digits, inner '-', labels joined by '.') or "
            "an IP address");
    return;
  }
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (kind == tarvReleaseKind::Owner &&
      (lower == "localhost" || lower.ends_with(".localhost") || lower.ends_with(".local"))) {
    out.add(field, internal);
  }
}

// The host of an https:// address: no user part, no port, an IPv6 address without brackets.
std::string_view urlHost(std::string_view url) {
  std::string_view authority = url.substr(std::string_view("https://").size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

// A name the kit can write as one file of its folder on any Windows: no path, drive or stream
// part, no control characters, none of the characters Windows refuses in names, no final dot
// or blank (Windows drops them).
bool isPlainFileName(std::string_view name) {
  if (!tarvIsBareName(name)) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f ||
        std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return name.back() != '.' && name.back() != ' ';
}

bool isZeros(std::string_view digest) {
  return std::all_of(digest.begin(), digest.end(), [](char c) { return c == '0'; });
}

void checkName(const json& root, const char* key, std::string_view extra, const char* what,
               Problems& out) {
  const std::string* s = stringMember(root, key, key, out);
  // A leading '-' would read as an option to ssh.
  if (s != nullptr && (!allOf(*s, extra) || s->front() == '-')) out.add(key, what);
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

constexpr const char* kZeroDigest =
    "all zeros, the development configuration's placeholder: give the real digest "
    "(tools/pin-platform-tools prints it)";

void checkDigest(const json& obj, const char* key, std::string_view field, tarvReleaseKind kind,
                 Problems& out) {
  const std::string* s = stringMember(obj, key, field, out);
  if (s == nullptr) return;
  if (!isDigest(*s)) {
    out.add(field, "must be 64 lower-case hexadecimal digits");
  } else if (kind == tarvReleaseKind::Owner && isZeros(*s)) {
    out.add(field, kZeroDigest);
  }
}

// A length in bytes, as pin-platform-tools prints it; the kit refuses anything else.
void checkLength(const json& value, std::string_view field, Problems& out) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() == 0) {
    out.add(field,
            "must be a length in bytes, a whole number above 0 "
            "(tools/pin-platform-tools prints it)");
  }
}

void checkSizes(const json& pin, Problems& out) {
  if (const auto size = pin.find("size"); size != pin.end() && !size->is_null()) {
    checkLength(*size, "platform_tools.size", out);
  }
  const auto sizes = pin.find("sizes");
  if (sizes == pin.end() || sizes->is_null()) return;
  if (!sizes->is_object()) {
    out.add("platform_tools.sizes", "must be an object of file names and lengths in bytes");
    return;
  }
  const json* files = pin.contains("files") ? &pin["files"] : nullptr;
  for (const auto& [name, length] : sizes->items()) {
    const std::string field = "platform_tools.sizes[" + json(name).dump() + "]";
    if (!isPlainFileName(name)) {
      out.add(field, "must be a plain file name");
    } else if (files != nullptr && files->is_object() && !files->contains(name)) {
      out.add(field, "names no file of platform_tools.files");
    }
    checkLength(length, field, out);
  }
}

void checkPlatformTools(const json& root, tarvReleaseKind kind, Problems& out) {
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
    } else {
      checkHost("platform_tools.url", urlHost(*url), kind, out);
    }
  }
  checkDigest(*pin, "sha256", "platform_tools.sha256", kind, out);
  checkSizes(*pin, out);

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
    // Written as JSON writes the name: a control character in it cannot break the line.
    const std::string field = "platform_tools.files[" + json(name).dump() + "]";
    if (!isPlainFileName(name)) {
      out.add(field, "must be a plain file name (no folder, drive, stream or control characters)");
    }
    if (!digest.is_string() || !isDigest(digest.get<std::string>())) {
      out.add(field, "must be 64 lower-case hexadecimal digits");
    } else if (kind == tarvReleaseKind::Owner && isZeros(digest.get<std::string>())) {
      out.add(field, kZeroDigest);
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

// One private key block and nothing around it: what ssh-keygen writes, read as the kit reads it.
bool isOneKeyBlock(std::string_view key) {
  constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
  if (!key.starts_with(kBegin)) return false;
  const auto end = key.find(kEnd);
  if (end == std::string_view::npos) return false;
  const std::string_view rest = key.substr(end + kEnd.size());
  return (rest.empty() || rest == "\n") && key.find("-----", kBegin.size()) == end;
}

void checkKeys(const json& root, Problems& out) {
  // The parsers' own errors are not passed on: they may quote the text they were given.
  if (const std::string* host = stringMember(root, "host_key", "host_key", out)) {
    if (!tarvParseHostKey(*host)) {
      out.add("host_key", "must be one line \"ssh-ed25519 <key>\": the relay's Ed25519 host key");
    }
  }
  if (const std::string* enroll = stringMember(root, "enroll_key", "enroll_key", out)) {
    if (!isOneKeyBlock(*enroll)) {
      out.add("enroll_key",
              "must be the key file alone: its begin line first, its end line and one line "
              "feed last");
    } else if (!tarvParseSigner(*enroll)) {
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

std::vector<std::string> tarvCheckReleaseConfig(std::string_view fileText, tarvReleaseKind kind) {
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

  if (const std::string* host = stringMember(root, "relay_host", "relay_host", out)) {
    checkHost("relay_host", *host, kind, out);
  }
  checkPort(root, "relay_port", out);
  checkName(root, "relay_user", "._-", "must be an account name (letters, digits, '.', '_', '-')",
            out);
  checkName(root, "enroll_user", "._-", "must be an account name (letters, digits, '.', '_', '-')",
            out);
  if (checkPort(root, "adb_port", out) == kOrdinaryAdbPort) {
    out.add("adb_port", "must not be 5037, the port of an ordinary adb server");
  }
  checkKeys(root, out);
  checkPlatformTools(root, kind, out);
  checkSerials(root, out);

  // The build embeds the compact text in Base64; the kit decodes exactly that.
  if (auto decoded = tarvDecodeConfig(tarvEncodeBase64(root.dump())); !decoded) {
    out.add("config", "the kit refuses it: " + decoded.error().message());
  }
  return out.take();
}

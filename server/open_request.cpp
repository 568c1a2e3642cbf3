#include "server/open_request.h"

#include <algorithm>

#include "server/public_key.h"

namespace {

constexpr std::size_t kMaxCommand = 512;

bool versionOk(std::string_view v) {
  return !v.empty() && v.size() <= 32 && std::ranges::all_of(v, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
           c == '_' || c == '+' || c == '-';
  });
}

bool serialOk(std::string_view s) {
  return !s.empty() && s.size() <= 64 && std::ranges::all_of(s, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
           c == '_' || c == ':' || c == ',' || c == '-';
  });
}

bool printableWord(std::string_view w) {
  return !w.empty() && std::ranges::all_of(w, [](char c) { return c >= 0x21 && c <= 0x7e; });
}

tarvRefusal badRequest(std::string text) {
  return {"bad-request", std::move(text)};
}

}  // namespace

std::variant<tarvOpenRequest, tarvRefusal> tarvParseOpenRequest(
    const std::optional<std::string_view>& command) {
  if (!command) return badRequest("a command is required");
  if (command->size() > kMaxCommand) return badRequest("request too long");
  std::vector<std::string_view> words;
  std::string_view rest = *command;
  while (true) {
    const auto blank = rest.find(' ');
    words.push_back(rest.substr(0, blank));
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  if (!std::ranges::all_of(words, printableWord)) return badRequest("malformed request");
  if (words.size() < 4 || words.size() > 8 || words[0] != "open") {
    return badRequest("expected: open VERSION KEYTYPE KEY [SERIAL...]");
  }
  if (!versionOk(words[1])) return badRequest("invalid kit version");
  tarvOpenRequest req{std::string(words[1]), std::string(words[2]), std::string(words[3]), {}};
  for (std::size_t i = 4; i < words.size(); ++i) {
    if (!serialOk(words[i])) return badRequest("invalid serial");
    req.serials.emplace_back(words[i]);
  }
  if (req.keyType != kTarvRelayKeyType || !tarvIsEd25519Blob(req.key)) {
    return tarvRefusal{"bad-key", "not an ssh-ed25519 public key"};
  }
  return req;
}

/*
 * Checks a request address by its text alone, in a fixed order: empty, blanks and control
 * characters, scheme, host. The first check that fails decides the reason, and the message repeats
 * the address. The host is only tested for being there, not for its form.
 */
#include <string>

#include "platform/https_get.h"

namespace {

tarvStatus urlError(std::string_view url, std::string_view reason) {
  return tarvFail("parse \"" + std::string(url) + "\": " + std::string(reason));
}

// `lower` must already be in lower case; only A to Z in `text` are folded, whatever the locale.
bool equalsLower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

tarvStatus tarvCheckHttpsUrl(std::string_view url) {
  if (url.empty()) return urlError(url, "empty address");
  for (const char c : url) {
    // Where char is signed, UTF-8 bytes above 0x7F would be negative and pass for control
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return urlError(url, "blank or control character in address");
  }
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0)
    return urlError(url, "missing protocol scheme");
  const std::string_view scheme = url.substr(0, colon);
  if (!equalsLower(scheme, "https") && !equalsLower(scheme, "http")) {
    return urlError(url, "unsupported protocol scheme \"" + std::string(scheme) + "\"");
  }
  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Drops a user part: "user@host" leaves "host". The last '@' counts, so an earlier one stays in
  // the user part.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  if (authority.empty() || authority.front() == ':') return urlError(url, "no host in address");
  return {};
}

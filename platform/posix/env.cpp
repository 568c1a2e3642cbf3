/*
 * Reads, sets, removes and lists environment variables through the C library. Names and values are
 * copied into std::string first, since a string_view need not end in a zero byte.
 */
#include "platform/env.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

std::optional<std::string> tarvGetEnv(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  // An unset variable gives nullopt; one set to nothing gives an empty string.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

tarvStatus tarvSetEnv(std::string_view name, std::string_view value) {
  const std::string key(name);
  const std::string text(value);
  // The 1 lets setenv replace an existing value.
  if (::setenv(key.c_str(), text.c_str(), 1) != 0) {
    return tarvFail("setenv " + key + ": " + std::strerror(errno));
  }
  return {};
}

tarvStatus tarvUnsetEnv(std::string_view name) {
  const std::string key(name);
  if (::unsetenv(key.c_str()) != 0) {
    return tarvFail("unsetenv " + key + ": " + std::strerror(errno));
  }
  return {};
}

std::vector<std::string> tarvCurrentEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

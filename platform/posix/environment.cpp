/*
 * Copies the entries of environ; a null environ gives an empty list.
 */
#include "platform/environment.h"

#include <unistd.h>

std::vector<std::string> tarvCurrentEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

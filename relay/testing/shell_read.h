#pragma once
// Reading a relay session shell's output in tests, as the kit's own loops do.

#include <functional>
#include <string>

#include "base/error.h"
#include "relay/ssh_channel.h"
#include "relay/ssh_client.h"

namespace tarv_test {

// Appends the shell's standard output to `out` until `enough(out)` holds (nothing returned) or
// the link fails (its error: end of stream, the guard closed, ...). Blocks; the client's thread.
[[nodiscard]] tarvStatus readShell(const tarvSshClient& client, const tarvSshChannel& channel,
                                   std::string& out,
                                   const std::function<bool(const std::string&)>& enough);

// For readShell: the first whole line has come.
[[nodiscard]] bool hasLine(const std::string& out);
// For readShell: read until the link fails.
[[nodiscard]] inline bool never(const std::string&) {
  return false;
}

}  // namespace tarv_test

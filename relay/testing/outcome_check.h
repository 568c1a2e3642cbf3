#pragma once
// Checking how a tunnel run ended, for the tests that tell run stories.

#include <optional>
#include <string>

#include "relay/tunnel_outcome.h"

namespace tarv_test {

// Fails the running test for each way `out` differs from the kind, detail and error text
// expected (no error when `err` is empty). Any thread.
void expectOutcome(const tarvTunnelOutcome& out, const std::string& kind, const std::string& detail,
                   const std::optional<std::string>& err);

}  // namespace tarv_test

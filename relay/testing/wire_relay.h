#pragma once
// The relay stand-in that tests/relay/with-relay started around a test program, for the tests
// that run on both targets (under Wine too, where no path to the stand-in's files is known).

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/error.h"
#include "relay/relay_config.h"

namespace tarv_test {

// The kit's relay configuration with-relay left in the environment. Nothing when the program
// runs without with-relay (`why` then says so); an error when the description is unusable.
// Any thread.
[[nodiscard]] std::optional<tarvResult<tarvRelayConfig>> wireRelayConfig(std::string& why);

// A case against with-relay's stand-in: fails, saying why, when there is none or it is
// unusable, and leaves its configuration in `config` otherwise.
class WireRelayTest : public ::testing::Test {
 protected:
  void SetUp() override;
  tarvRelayConfig config;
};

}  // namespace tarv_test

#include "relay/testing/outcome_check.h"

#include <gtest/gtest.h>

namespace tarv_test {

void expectOutcome(const tarvTunnelOutcome& out, const std::string& kind, const std::string& detail,
                   const std::optional<std::string>& err) {
  EXPECT_EQ(out.kind, kind);
  EXPECT_EQ(out.detail, detail);
  if (!err) {
    EXPECT_FALSE(out.err) << out.err->message();
  } else if (out.err) {
    EXPECT_EQ(out.err->message(), *err);
  } else {
    ADD_FAILURE() << "no error; expected: " << *err;
  }
}

}  // namespace tarv_test

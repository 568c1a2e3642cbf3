// The main of every test program: GoogleTest with GoogleMock, and a bound on each case's time
// (TARV_CASE_LIMIT seconds, set per test program by the build).
#include <gmock/gmock.h>

#include <cstdlib>

#include "base/testing/case_limit.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  const char* limit = std::getenv("TARV_CASE_LIMIT");
  const long seconds = limit != nullptr ? std::strtol(limit, nullptr, 10) : 0;
  if (seconds > 0) tarv_test::installCaseLimit(std::chrono::seconds(seconds));
  return RUN_ALL_TESTS();
}

/*
 * Sets, reads and removes variables of the test process itself, telling an unset variable
 * (nothing) from one set empty (an empty text).
 */
#include "platform/env.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The random number makes a clash with an existing variable unlikely; the first test expects the
// name to start out unset.
std::string uniqueName() {
  std::random_device device;
  return "TARV_ENV_TEST_" + std::to_string(device());
}

TEST(EnvTest, ReadsWhatWasSetAsUtf8) {
  const std::string name = uniqueName();
  EXPECT_EQ(tarvGetEnv(name), std::nullopt);
  // "a=b" holds the character that separates name from value.
  for (const std::string value : {"C:\\Users\\Пользователь\\AppData\\Local", "x", "a=b"}) {
    ASSERT_TRUE(tarvSetEnv(name, value).has_value());
    EXPECT_EQ(tarvGetEnv(name), value);
  }
  ASSERT_TRUE(tarvUnsetEnv(name).has_value());
  EXPECT_EQ(tarvGetEnv(name), std::nullopt);
}

TEST(EnvTest, EmptyIsNotUnset) {
  const std::string name = uniqueName();
  ASSERT_TRUE(tarvSetEnv(name, "").has_value());
  EXPECT_EQ(tarvGetEnv(name), std::string());
  ASSERT_TRUE(tarvUnsetEnv(name).has_value());
  EXPECT_TRUE(tarvUnsetEnv(name).has_value());  // unsetting twice is fine
}

}  // namespace

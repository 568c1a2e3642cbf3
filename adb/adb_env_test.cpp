/*
 * Checks how adb's environment is filtered: first on a hand-made list compared as a whole, order
 * included, then on the process's real environment, where only the last entry and the absence of
 * an earlier one with its name can be known.
 */
#include "adb/adb_env.h"

#include <gtest/gtest.h>

namespace {

TEST(AdbEnv, RemovesRedirectingVariablesAndAppendsMdnsLast) {
  const std::vector<std::string> env = {
      "PATH=C:\\Windows",
      "=C:=C:\\Users\\me",
      "ADB_SERVER_SOCKET=tcp:10.0.0.1:5037",
      "android_adb_server_address=10.0.0.1",
      "Android_Adb_Server_Port=5038",
      "ANDROID_SERIAL=ABC",
      "ADB_VENDOR_KEYS=C:\\keys",
      "ADB_MDNS_AUTO_CONNECT=adb-tls-connect",
      "ADB_SERVER_SOCKETS=kept: only the exact names go",
      "ANDROID_SERIAL_X=kept",
      "ADB_TRACE=all",
      "ANDROID_SERIAL",
      "HOME=/home/me=x",
  };
  const std::vector<std::string> want = {
      "PATH=C:\\Windows",
      "=C:=C:\\Users\\me",
      "ADB_SERVER_SOCKETS=kept: only the exact names go",
      "ANDROID_SERIAL_X=kept",
      "ADB_TRACE=all",
      "HOME=/home/me=x",
      "ADB_MDNS_AUTO_CONNECT=tarvel-none",
  };
  EXPECT_EQ(tarvAdbEnvFrom(env), want);
  EXPECT_EQ(tarvAdbEnvFrom({}), std::vector<std::string>{"ADB_MDNS_AUTO_CONNECT=tarvel-none"});
}

TEST(AdbEnv, BuiltFromTheCurrentEnvironment) {
  auto env = tarvAdbEnv();
  ASSERT_FALSE(env.empty());
  EXPECT_EQ(env.back(), "ADB_MDNS_AUTO_CONNECT=tarvel-none");
  // Stops before the last entry, the appended one; adding to i instead of subtracting from size()
  // keeps the unsigned arithmetic from wrapping.
  for (std::size_t i = 0; i + 1 < env.size(); ++i) {
    EXPECT_FALSE(env[i].starts_with("ADB_MDNS_AUTO_CONNECT=")) << env[i];
  }
}

}  // namespace

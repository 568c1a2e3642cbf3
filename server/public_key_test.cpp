#include "server/public_key.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PublicKey, OnlyAWholeEd25519BlobPasses) {
  const std::string good = "AAAAC3NzaC1lZDI1NTE5AAAAIBUCXEbhOzbFy8gqBLQ+0pmmpoZg6YyvELN38f6D+Eh0";
  EXPECT_TRUE(tarvIsEd25519Blob(good));
  const std::string bad[] = {
      "",
      good.substr(0, good.size() - 1),  // not a whole quantum
      good + "AAAA",                    // trailing bytes
      std::string(good).replace(10, 1, "-"),
      // ssh-rsa's wire prefix
      "AAAAB3NzaC1yc2EAAAADAQABAAAAgQC7",
      // "ssh-ed25519" with a 31-byte key, padded
      "AAAAC3NzaC1lZDI1NTE5AAAAHwABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4=",
  };
  for (const auto& b : bad) EXPECT_FALSE(tarvIsEd25519Blob(b)) << b;
}

}  // namespace

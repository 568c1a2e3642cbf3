#include "adb/file_sha.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/testing/temp_folder.h"
#include "platform/file.h"

namespace {

namespace fs = std::filesystem;

class FileShaTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& content) {
    const fs::path path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  tarv_test::TempFolder dir_{"tarv-sha-test-"};
};

TEST_F(FileShaTest, KnownDigestsInLowerCaseHex) {
  struct Case {
    std::string content;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Larger than one read, so the digest is built across many parts.
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const auto digest = tarvFileSHA(write(std::to_string(n++) + ".bin", c.content));
    ASSERT_TRUE(digest.has_value()) << digest.error().message();
    EXPECT_EQ(*digest, c.digest);
  }
}

TEST_F(FileShaTest, OpenAndReadErrorsComeBackAsTheyAre) {
  const fs::path missing = dir_.path() / "adb.exe";
  const auto absent = tarvFileSHA(missing);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().message().rfind("open " + tarvPathText(missing) + ": ", 0), 0u)
      << absent.error().message();

  // A folder where a file should be.
  fs::create_directory(missing);
  EXPECT_FALSE(tarvFileSHA(missing).has_value());
}

TEST(Sha256Test, DigestSoFarLeavesTheComputationGoing) {
  auto sha = tarvSha256::start();
  ASSERT_TRUE(sha.has_value());
  const std::string a = "a", bc = "bc";
  sha->update(std::span(reinterpret_cast<const unsigned char*>(a.data()), a.size()));
  EXPECT_EQ(sha->hex(), "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
  sha->update(std::span(reinterpret_cast<const unsigned char*>(bc.data()), bc.size()));
  EXPECT_EQ(sha->hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace

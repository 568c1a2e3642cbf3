#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// RFC 4648's vectors, and bytes that are not text.
TEST(Base64, EncodesAndDecodesBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe\x80", 4), "AP/+gA=="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(tarvEncodeBase64(bytes), text);
    EXPECT_EQ(tarvDecodeBase64(text), bytes) << text;
  }
}

TEST(Base64, RefusesAnythingButStrictPaddedText) {
  for (const char* bad :
       {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm9v\n", "-_8=", "Zm 9"}) {
    EXPECT_FALSE(tarvDecodeBase64(bad)) << bad;
  }
}

}  // namespace

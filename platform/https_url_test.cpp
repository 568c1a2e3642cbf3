/*
 * Gives tarvCheckHttpsUrl addresses it must accept, then ones it must refuse with an exact
 * message; nothing is sent.
 */
#include <gtest/gtest.h>

#include "platform/https_get.h"

namespace {

TEST(HttpsUrlTest, AcceptsOrdinaryAddresses) {
  // These cover a scheme in capitals, ports, a query with a fragment, a user part, and a bracketed
  // IPv6 host, whose front '[' keeps its colons from reading as a port without a host.
  for (const char* url :
       {"https://dl.google.com/android/repository/platform-tools_r37.0.3-win.zip",
        "HTTPS://127.0.0.1:8443/a/good.zip", "http://[::1]:80/x?y=1#z", "https://user@host/"}) {
    EXPECT_TRUE(tarvCheckHttpsUrl(url).has_value()) << url;
  }
}

TEST(HttpsUrlTest, RefusesWhatCannotBeARequest) {
  struct Case {
    const char* url;
    const char* error;
  };
  const Case cases[] = {
      {"", "parse \"\": empty address"},
      {"dl.google.com/x.zip", "parse \"dl.google.com/x.zip\": missing protocol scheme"},
      {"://x", "parse \"://x\": missing protocol scheme"},
      {"ftp://host/x", "parse \"ftp://host/x\": unsupported protocol scheme \"ftp\""},
      {"file:///etc/passwd", "parse \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
      {"https:///path", "parse \"https:///path\": no host in address"},
      {"https://:443/", "parse \"https://:443/\": no host in address"},
      {"https://host/a b", "parse \"https://host/a b\": blank or control character in address"},
      {"https://host/\r\nX: y",
       "parse \"https://host/\r\nX: y\": blank or control character in address"},
  };
  for (const Case& c : cases) {
    const tarvStatus result = tarvCheckHttpsUrl(c.url);
    ASSERT_FALSE(result.has_value()) << c.url;
    EXPECT_EQ(result.error().message(), c.error);
  }
}

}  // namespace

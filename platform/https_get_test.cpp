#include "platform/https_get.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "base/manual_clock.h"
#include "tests/fixtures/https_manifest.h"

namespace {

using namespace std::chrono_literals;

// A generous bound for "returns promptly": far above any normal run, far below the 300 s limit.
constexpr auto kPrompt = 30s;

class HttpsGetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manifest_ = tarvLoadHttpsManifest();
    ASSERT_TRUE(manifest_.has_value());
    trusted_.testCaFile = manifest_->ca;
  }
  std::string url(const std::string& path) const { return manifest_->base + path; }

  std::optional<tarvHttpsManifest> manifest_;
  tarvHttpsOptions trusted_;
};

// What a handler saw, in order.
struct Seen {
  std::vector<int> statuses;
  std::size_t bodyBefore = 0;  // body bytes delivered before the status
  std::vector<unsigned char> body;

  tarvHttpsHandler handler() {
    tarvHttpsHandler h;
    h.response = [this](int status) -> tarvStatus {
      statuses.push_back(status);
      bodyBefore = body.size();
      return {};
    };
    h.body = [this](std::span<const unsigned char> data) -> tarvStatus {
      body.insert(body.end(), data.begin(), data.end());
      return {};
    };
    return h;
  }
};

}  // namespace

TEST_F(HttpsGetTest, StreamsTheWholeBodyAfterTheStatus) {
  Seen seen;
  const auto status =
      tarvHttpsGet(tarvContext::background(), url("/a/good.zip"), seen.handler(), trusted_);
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(*status, 200);
  EXPECT_EQ(seen.statuses, std::vector<int>{200});
  EXPECT_EQ(seen.bodyBefore, 0u);
  ASSERT_GT(seen.body.size(), 4u);
  EXPECT_EQ(std::string(seen.body.begin(), seen.body.begin() + 4), std::string("PK\3\4"));

  Seen again;
  ASSERT_TRUE(
      tarvHttpsGet(tarvContext::background(), url("/redirect/good.zip"), again.handler(), trusted_)
          .has_value());
  EXPECT_EQ(again.statuses, std::vector<int>{200});  // the redirect itself is never reported
  EXPECT_EQ(again.body, seen.body);
}

TEST_F(HttpsGetTest, OtherStatusesAreAnswersNotErrors) {
  Seen seen;
  const auto status =
      tarvHttpsGet(tarvContext::background(), url("/nothing/here"), seen.handler(), trusted_);
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(*status, 404);
  EXPECT_EQ(seen.statuses, std::vector<int>{404});
  EXPECT_EQ(std::string(seen.body.begin(), seen.body.end()), "not found\n");
}

TEST_F(HttpsGetTest, AnUntrustedCertificateIsRefusedBeforeAnyAnswer) {
  Seen seen;
  const auto status = tarvHttpsGet(tarvContext::background(), url("/a/good.zip"), seen.handler());
  ASSERT_FALSE(status.has_value());
  EXPECT_FALSE(status.error().message().empty());
  EXPECT_TRUE(seen.statuses.empty());
  EXPECT_TRUE(seen.body.empty());
}

TEST_F(HttpsGetTest, TheHandlersErrorsComeBackUnchanged) {
  tarvHttpsHandler refuse;
  refuse.response = [](int) -> tarvStatus { return tarvFail("not this one"); };
  const auto refused =
      tarvHttpsGet(tarvContext::background(), url("/a/good.zip"), refuse, trusted_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), tarvError("not this one"));

  tarvHttpsHandler full;
  full.response = [](int) -> tarvStatus { return {}; };
  full.body = [](std::span<const unsigned char>) -> tarvStatus { return tarvFail("disk full"); };
  const auto stopped = tarvHttpsGet(tarvContext::background(), url("/a/good.zip"), full, trusted_);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), tarvError("disk full"));
}

TEST_F(HttpsGetTest, AnAddressThatCannotBeARequestIsNeverSent) {
  Seen seen;
  const auto status =
      tarvHttpsGet(tarvContext::background(), "ftp://127.0.0.1/x", seen.handler(), trusted_);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "parse \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");
}

// A server that stops in the middle of the body; the test ends the context from its own thread.
TEST_F(HttpsGetTest, CancellingDuringTheBodyReturnsPromptly) {
  const tarvCancelContext ctx = tarvWithCancel(tarvContext::background());
  std::promise<void> started;
  bool first = true;
  tarvHttpsHandler handler;
  handler.response = [](int) -> tarvStatus { return {}; };
  handler.body = [&](std::span<const unsigned char>) -> tarvStatus {
    if (std::exchange(first, false)) started.set_value();
    return {};
  };
  auto running = std::async(std::launch::async, [&] {
    return tarvHttpsGet(ctx.context(), url("/stall/good.zip"), handler, trusted_);
  });
  ASSERT_EQ(started.get_future().wait_for(kPrompt), std::future_status::ready);
  ctx.cancel();
  ASSERT_EQ(running.wait_for(kPrompt), std::future_status::ready);
  const auto status = running.get();
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().isCancelled()) << status.error().message();
}

// The 300-second limit runs on the context's clock, so a manual clock stands in for the wait.
TEST_F(HttpsGetTest, TheOverallLimitEndsAStalledTransfer) {
  tarvManualClock clock;
  const tarvContext ctx = tarvContext::background(clock);
  std::promise<void> started;
  bool first = true;
  tarvHttpsHandler handler;
  handler.response = [](int) -> tarvStatus { return {}; };
  handler.body = [&](std::span<const unsigned char>) -> tarvStatus {
    if (std::exchange(first, false)) started.set_value();
    return {};
  };
  auto running = std::async(std::launch::async, [&] {
    return tarvHttpsGet(ctx, url("/stall/good.zip"), handler, trusted_);
  });
  ASSERT_EQ(started.get_future().wait_for(kPrompt), std::future_status::ready);
  clock.advance(299s);
  EXPECT_EQ(running.wait_for(0s), std::future_status::timeout);
  clock.advance(1s);
  ASSERT_EQ(running.wait_for(kPrompt), std::future_status::ready);
  const auto status = running.get();
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().isDeadline()) << status.error().message();
}

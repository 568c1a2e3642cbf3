/*
 * Runs GETs against a test server whose addresses come from a manifest, and checks what reaches
 * the handler and what comes back to the caller. Tests that look at delivery record it in a Seen.
 * The two that end a transfer midway share startStalled, which runs the GET on another thread and
 * returns once the body has begun. They then end it through its context, one by cancelling and one
 * by moving a manual clock, and wait a bounded real time for the result.
 */
#include "platform/https_get.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/manual_clock.h"
#include "platform/testing/https_manifest.h"

namespace {

using namespace std::chrono_literals;

// A generous bound for "returns promptly": far above any normal run, far below the 300 s limit.
constexpr auto kPrompt = 30s;

// Loads the server's addresses for each test and holds the state of a stalled download. The
// handler, flag and promise are members because the download thread still uses them after
// startStalled has returned.
class HttpsGetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manifest_ = tarvLoadHttpsManifest();
    // A fatal failure here keeps the test body from running, so url() can dereference the manifest
    // without a check.
    ASSERT_TRUE(manifest_.has_value());
  }
  std::string url(const std::string& path) const { return manifest_->base + path; }

  // Starts a download that the server stops in the middle of the body; returns once the first
  // part of the body has arrived. `ctx` outlives the returned future.
  std::future<tarvResult<int>> startStalled(const tarvContext& ctx) {
    stalled_.body = [this](std::span<const unsigned char>) -> tarvStatus {
      // The body may arrive in several parts, and setting a promise twice throws, so only the
      // first part sets it.
      if (!std::exchange(bodySeen_, true)) bodyStarted_.set_value();
      return {};
    };
    // launch::async forces a separate thread; a deferred call would not start until get(), and the
    // wait below would run out.
    auto running = std::async(std::launch::async, [this, &ctx] {
      return tarvHttpsGet(ctx, url("/stall/good.zip"), stalled_);
    });
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(bodyStarted_.get_future().wait_for(kPrompt), std::future_status::ready);
    return running;
  }

  std::optional<tarvHttpsManifest> manifest_;
  tarvHttpsHandler stalled_;
  bool bodySeen_ = false;
  std::promise<void> bodyStarted_;
};

// What a handler saw, in order.
struct Seen {
  std::vector<int> statuses;
  std::size_t bodyBefore = 0;  // body bytes delivered before the status
  std::vector<unsigned char> body;

  // The callbacks keep this object's address, so the Seen must stay in place until the GET has
  // returned.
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
  const auto status = tarvHttpsGet(tarvContext::background(), url("/a/good.zip"), seen.handler());
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(*status, 200);
  EXPECT_EQ(seen.statuses, std::vector<int>{200});
  EXPECT_EQ(seen.bodyBefore, 0u);
  // The next check reads four bytes by iterator, which would run past the end of a shorter body.
  ASSERT_GT(seen.body.size(), 4u);
  EXPECT_EQ(std::string(seen.body.begin(), seen.body.begin() + 4), std::string("PK\3\4"));

  Seen again;
  ASSERT_TRUE(tarvHttpsGet(tarvContext::background(), url("/redirect/good.zip"), again.handler())
                  .has_value());
  EXPECT_EQ(again.statuses, std::vector<int>{200});  // the redirect itself is never reported
  EXPECT_EQ(again.body, seen.body);
}

// A 404 is a completed request: its status and body pass through the handler just as those of a
// 200 do.
TEST_F(HttpsGetTest, OtherStatusesAreAnswersNotErrors) {
  Seen seen;
  const auto status = tarvHttpsGet(tarvContext::background(), url("/nothing/here"), seen.handler());
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(*status, 404);
  EXPECT_EQ(seen.statuses, std::vector<int>{404});
  EXPECT_EQ(std::string(seen.body.begin(), seen.body.end()), "not found\n");
}

TEST_F(HttpsGetTest, AnUntrustedCertificateIsRefusedBeforeAnyAnswer) {
  Seen seen;
  const auto status =
      tarvHttpsGet(tarvContext::background(), manifest_->untrusted + "/a/good.zip", seen.handler());
  ASSERT_FALSE(status.has_value());
  EXPECT_FALSE(status.error().message().empty());
  EXPECT_TRUE(seen.statuses.empty());
  EXPECT_TRUE(seen.body.empty());
}

TEST_F(HttpsGetTest, TheHandlersErrorsComeBackUnchanged) {
  // No body callback is needed here, since the refused status ends the transfer before any body
  // byte. The second handler accepts the status so that the error comes from the body instead.
  tarvHttpsHandler refuse;
  refuse.response = [](int) -> tarvStatus { return tarvFail("not this one"); };
  const auto refused = tarvHttpsGet(tarvContext::background(), url("/a/good.zip"), refuse);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), tarvError("not this one"));

  tarvHttpsHandler full;
  full.response = [](int) -> tarvStatus { return {}; };
  full.body = [](std::span<const unsigned char>) -> tarvStatus { return tarvFail("disk full"); };
  const auto stopped = tarvHttpsGet(tarvContext::background(), url("/a/good.zip"), full);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), tarvError("disk full"));
}

TEST_F(HttpsGetTest, AnAddressThatCannotBeARequestIsNeverSent) {
  Seen seen;
  const auto status = tarvHttpsGet(tarvContext::background(), "ftp://127.0.0.1/x", seen.handler());
  ASSERT_FALSE(status.has_value());
  // The same text that tarvCheckHttpsUrl gives for this address.
  EXPECT_EQ(status.error().message(),
            "parse \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");
}

// The test ends the context from its own thread.
TEST_F(HttpsGetTest, CancellingDuringTheBodyReturnsPromptly) {
  const tarvCancelContext ctx = tarvWithCancel(tarvContext::background());
  auto running = startStalled(ctx.context());
  ctx.cancel();
  // Waiting first keeps the failure bounded: get() alone would block for as long as the GET
  // ignored the cancel.
  ASSERT_EQ(running.wait_for(kPrompt), std::future_status::ready);
  const auto status = running.get();
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().isCancelled()) << status.error().message();
}

// The 300-second limit runs on the context's clock, so a manual clock stands in for the wait.
TEST_F(HttpsGetTest, TheOverallLimitEndsAStalledTransfer) {
  tarvManualClock clock;
  // Clock and context are declared before the future. A future from std::async waits in its
  // destructor, so both outlive the GET that uses them, even when an assertion leaves the test
  // early.
  const tarvContext ctx = tarvContext::background(clock);
  auto running = startStalled(ctx);
  clock.advance(299s);
  // A wait of 0 s only asks for the present state: with 299 of the 300 s gone the GET must still
  // be running. The next second reaches the limit exactly.
  EXPECT_EQ(running.wait_for(0s), std::future_status::timeout);
  clock.advance(1s);
  ASSERT_EQ(running.wait_for(kPrompt), std::future_status::ready);
  const auto status = running.get();
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().isDeadline()) << status.error().message();
}

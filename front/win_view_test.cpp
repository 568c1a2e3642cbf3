/*
 * Checks the view's queue and its one-message-per-batch rule against a simulated Win32 layer. Each
 * test compares the number of private messages waiting in the simulator with the events that drain
 * returns. The fixture creates a window but leaves attach to the tests, so pushes before and after
 * it are both covered. Only the last test pushes from several threads.
 */
#include "front/win_view.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/testing/wait.h"
#include "front/testing/sim_win_api.h"

namespace {

class WinViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim->classes[u"X"] = tarvWndClassExW{};
    hwnd = sim->createWindowExW(0, u"X", u"", 0, 0, 0, 10, 10, tarvHwnd::none, 0,
                                tarvHinstance::none, nullptr);
    ASSERT_NE(hwnd, tarvHwnd::none);
  }
  // Counts messages still waiting, not all ever posted: once pumpPosted has taken the first one,
  // the next push brings the count to 1, not 2.
  [[nodiscard]] std::size_t posted() const { return sim->postedCount(kTarvEventMessage); }

  std::shared_ptr<tarvSimWinApi> sim = std::make_shared<tarvSimWinApi>();
  // Declared after sim because it is built from it; members are initialised in order of
  // declaration.
  tarvWinView view{sim};
  tarvHwnd hwnd = tarvHwnd::none;
};

TEST_F(WinViewTest, EventsBeforeAttachArriveWithOneMessageInOrder) {
  view.tarvLine("one");
  tarvUIStatus status;
  status.State = "two";
  view.tarvStatus(status);
  view.tarvDone(3, true);
  // Without a window there is nothing to post to, so the three events only wait in the queue.
  EXPECT_EQ(posted(), 0u);
  view.attach(hwnd);
  EXPECT_EQ(posted(), 1u);
  const auto events = view.drain();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, tarvWinEvent::kLine);
  EXPECT_EQ(events[0].line, "one");
  EXPECT_EQ(events[1].kind, tarvWinEvent::kStatus);
  EXPECT_EQ(events[1].status.State, "two");
  EXPECT_EQ(events[2].kind, tarvWinEvent::kDone);
  EXPECT_EQ(events[2].code, 3);
  EXPECT_TRUE(events[2].stopped);
}

TEST_F(WinViewTest, AttachWithNothingQueuedPostsNothing) {
  view.attach(hwnd);
  EXPECT_EQ(posted(), 0u);
}

TEST_F(WinViewTest, ABurstCostsOneMessage) {
  view.attach(hwnd);
  view.tarvLine("a");
  view.tarvLine("b");
  // A line feed inside the text does not split it: one call stays one event.
  view.tarvLine("c\nd");
  EXPECT_EQ(posted(), 1u);
  const auto events = view.drain();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].line, "c\nd");
  EXPECT_TRUE(view.drain().empty());
}

TEST_F(WinViewTest, APushAfterTheDrainPostsAgain) {
  view.attach(hwnd);
  view.tarvLine("a");
  sim->pumpPosted();  // the window thread takes the message...
  const auto batch = view.drain();
  ASSERT_EQ(batch.size(), 1u);
  view.tarvLine("b");  // ...and an event comes while it applies the batch
  EXPECT_EQ(posted(), 1u);
  const auto next = view.drain();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].line, "b");
}

TEST_F(WinViewTest, AFailedPostIsRetriedByTheNextPush) {
  view.attach(hwnd);
  // The failed post must not count as pending. Otherwise the push of "b" would post nothing and
  // both events would stay in the queue unseen.
  sim->failPosts = 1;
  view.tarvLine("a");
  EXPECT_EQ(posted(), 0u);
  view.tarvLine("b");
  EXPECT_EQ(posted(), 1u);
  EXPECT_EQ(view.drain().size(), 2u);
}

TEST_F(WinViewTest, AFailedAttachPostIsRetriedByTheNextPush) {
  view.tarvLine("a");
  sim->failPosts = 1;
  view.attach(hwnd);
  EXPECT_EQ(posted(), 0u);
  view.tarvLine("b");
  EXPECT_EQ(posted(), 1u);
  EXPECT_EQ(view.drain().size(), 2u);
}

TEST_F(WinViewTest, PushesFromManyThreadsKeepEachThreadsOrder) {
  view.attach(hwnd);
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) view.tarvLine(std::to_string(t) + ":" + std::to_string(i));
    });
  }
  std::vector<tarvWinEvent> all;
  // (Posts happen outside the lock, so under contention a second message may briefly be
  // queued; it only drains an empty batch.)
  EXPECT_TRUE(tarv_test::waitUntil([&] {
    sim->pumpPosted();
    for (auto& e : view.drain()) all.push_back(std::move(e));
    return all.size() >= kThreads * kEach;
  }));
  // The wait above uses EXPECT, so a timeout still gets here; destroying a joinable std::thread
  // would end the process.
  for (auto& t : threads) t.join();
  // The next number expected from each thread. Lines of different threads may interleave freely,
  // but "2:7" must come after "2:6".
  int next[kThreads] = {};
  for (const auto& e : all) {
    const int t = e.line[0] - '0';
    EXPECT_EQ(e.line, std::to_string(t) + ":" + std::to_string(next[t]));
    ++next[t];
  }
}

}  // namespace

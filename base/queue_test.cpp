/*
 * Drives a bounded queue through its waiting, non-waiting and capacity-ignoring ways in, and
 * checks order, refusals and callbacks.
 */
#include "base/queue.h"

#include <gtest/gtest.h>

#include <thread>

TEST(Queue, SendBlocksWhenFullAndGivesUpWhenContextEnds) {
  tarvQueue<int> q(2);
  auto ctx = tarvWithCancel(tarvContext::background());
  EXPECT_TRUE(q.send(ctx.context(), 1));
  EXPECT_TRUE(q.trySend(2));
  EXPECT_FALSE(q.trySend(3));
  // Cancelling may come before or after the send below begins to wait. Nothing takes an item
  // meanwhile, so the queue stays full and false is the only way out.
  std::thread canceller([&] { ctx.cancel(); });
  EXPECT_FALSE(q.send(ctx.context(), 3));
  canceller.join();
  EXPECT_EQ(*q.tryReceive(), 1);
  EXPECT_EQ(*q.tryReceive(), 2);
  EXPECT_FALSE(q.tryReceive());
  EXPECT_FALSE(q.receive(ctx.context()));
}

TEST(Queue, ReceiveWaitsForWriterAndNotifiesSubscribers) {
  tarvQueue<std::string> q(1);
  int notified = 0;
  // Kept in a variable because a dropped subscription unregisters its callback at once.
  auto sub = q.onItem([&] { ++notified; });
  std::thread writer([&] { q.send(tarvContext::background(), "x"); });
  auto got = q.receive(tarvContext::background());
  writer.join();
  EXPECT_EQ(got, "x");
  EXPECT_EQ(notified, 1);
}

TEST(Queue, PushGoesPastTheCapacityAndTakersHearOfRoom) {
  tarvQueue<int> q(1);
  int taken = 0;
  auto sub = q.onTake([&] { ++taken; });
  q.push(1);
  q.push(2);  // never waits
  EXPECT_EQ(q.size(), 2u);
  EXPECT_FALSE(q.trySend(3));
  EXPECT_EQ(*q.tryReceive(), 1);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(*q.tryReceive(), 2);
  EXPECT_FALSE(q.tryReceive());
  EXPECT_EQ(taken, 2);
}

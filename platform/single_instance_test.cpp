#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

namespace {

// A name of our own per test, so that test runs and a running kit never meet.
std::string testLockName() {
  std::random_device device;
  return "Global\\TarvelTest-" + std::to_string(device()) + "-" + std::to_string(device());
}

// Runs fn on a thread of its own (on Windows a mutex is held per thread) and waits for it.
template <class F>
void onOtherThread(F fn) {
  std::thread thread(fn);
  thread.join();
}

TEST(SingleInstanceTest, TheKitsNameIsGlobal) {
  EXPECT_EQ(tarvInstanceLockName, "Global\\TarvelServiceKit");
}

TEST(SingleInstanceTest, ASecondHolderIsRefusedUntilTheFirstReleases) {
  const std::string name = testLockName();
  auto first = tarvSingleInstance(name);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_TRUE(first->held());

  onOtherThread([&] {
    auto second = tarvSingleInstance(name);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message().rfind("mutex unavailable: ", 0), 0u)
        << second.error().message();
  });

  first->release();
  EXPECT_FALSE(first->held());
  first->release();  // a second release does nothing

  onOtherThread([&] {
    auto again = tarvSingleInstance(name);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    again->release();  // on the thread that took it
  });
}

TEST(SingleInstanceTest, MovingHandsOverTheOneHold) {
  const std::string name = testLockName();
  auto taken = tarvSingleInstance(name);
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  {
    tarvInstanceLock moved = std::move(*taken);
    EXPECT_FALSE(taken->held());
    EXPECT_TRUE(moved.held());
    taken->release();  // the moved-from owner frees nothing
    onOtherThread([&] { EXPECT_FALSE(tarvSingleInstance(name).has_value()); });
  }
  onOtherThread([&] {
    auto again = tarvSingleInstance(name);
    EXPECT_TRUE(again.has_value());
  });
}

}  // namespace

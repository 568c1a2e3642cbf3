#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

#include "platform/single_instance.h"

namespace {

std::string testLockName() {
  std::random_device device;
  return "Global\\TarvelTest-" + std::to_string(device()) + "-" + std::to_string(device());
}

TEST(SingleInstanceWin32Test, AnAbandonedMutexIsTakenOver) {
  const std::string name = testLockName();
  tarvInstanceLock abandoned;
  // The holder's thread ends without releasing, as when a kit crashes: Windows marks the mutex
  // abandoned, and the next taker gets it.
  std::thread holder([&] {
    auto lock = tarvSingleInstance(name);
    ASSERT_TRUE(lock.has_value()) << lock.error().message();
    abandoned = std::move(*lock);
  });
  holder.join();
  ASSERT_TRUE(abandoned.held());

  auto next = tarvSingleInstance(name);
  EXPECT_TRUE(next.has_value()) << next.error().message();
}

}  // namespace

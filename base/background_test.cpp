#include "base/background.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/testing/wait.h"

namespace {

// Detached tasks started at once from several threads, as the kit's downloads, connects and
// tunnels do: each runs exactly once, with its own captures. Under Wine a thread detached as it
// ended could lend its record to the next new one, which then ran with nothing or crashed.
TEST(StartDetached, ManyTasksFromSeveralThreadsEachRunOnce) {
  constexpr int kStarters = 4;
  constexpr int kEach = 250;
  struct Runs {
    std::mutex mu;
    std::vector<int> count = std::vector<int>(kStarters * kEach, 0);
  };
  // Shared, so that a task that comes late never touches a finished case.
  const auto runs = std::make_shared<Runs>();
  std::vector<std::thread> starters;
  for (int s = 0; s < kStarters; ++s) {
    starters.emplace_back([runs, s] {
      for (int i = 0; i < kEach; ++i) {
        const int n = s * kEach + i;
        const auto started = tarvStartDetached([runs, n] {
          std::lock_guard lock(runs->mu);
          ++runs->count[n];
        });
        EXPECT_TRUE(started) << started.error().message();
      }
    });
  }
  for (auto& t : starters) t.join();
  const auto all = [&] {
    std::lock_guard lock(runs->mu);
    return std::all_of(runs->count.begin(), runs->count.end(), [](int c) { return c >= 1; });
  };
  ASSERT_TRUE(tarv_test::waitUntil(all));
  std::lock_guard lock(runs->mu);
  EXPECT_EQ(std::count(runs->count.begin(), runs->count.end(), 1), kStarters * kEach);
}

}  // namespace

#include "base/unique_handle.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> closed;

struct FakeTraits {
  using type = int;
  static constexpr int invalid = -1;
  static void close(int value) { closed.push_back(value); }
};
using Owner = tarvUniqueHandle<FakeTraits>;

TEST(UniqueHandle, ClosesEachValueOnceOnEveryWayOut) {
  closed.clear();
  {
    Owner a(3);
    Owner b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), 3);
    Owner c(4);
    c = std::move(b);  // closes 4, takes 3
    EXPECT_EQ(closed, std::vector<int>{4});
    c.reset(5);  // closes 3
    Owner d(6);
    EXPECT_EQ(d.release(), 6);  // given up: never closed
    Owner none;
  }
  EXPECT_EQ(closed, (std::vector<int>{4, 3, 5}));
}

}  // namespace

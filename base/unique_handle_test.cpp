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

// A kind closed through the layer that made it: each value goes back to its own layer, also
// after a move from an owner that another layer filled.
struct LayerTraits {
  using type = int;
  static constexpr int invalid = 0;
  std::vector<int>* layer = nullptr;
  void close(int value) const { layer->push_back(value); }
};
using LayerOwner = tarvUniqueHandle<LayerTraits>;

TEST(UniqueHandle, AStatefulKindClosesThroughTheTraitsItWasOpenedWith) {
  std::vector<int> first, second;
  {
    LayerOwner a(1, {&first});
    LayerOwner b(2, {&second});
    a = std::move(b);  // 1 goes back to the first layer, 2 now belongs to a
    LayerOwner c(std::move(a));
    c.reset(3);  // 2 goes back to the second layer; 3 is the second layer's too
  }
  EXPECT_EQ(first, std::vector<int>{1});
  EXPECT_EQ(second, (std::vector<int>{2, 3}));
}

}  // namespace

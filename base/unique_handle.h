#pragma once
// One owner type for OS handles; a traits struct names each kind.

#include <utility>

// Owns one handle of the kind `Traits` describes:
//   using type = ...;                    the handle's type
//   static constexpr (or inline const) type invalid = ...; the value that owns nothing
//   static void close(type value);       called once, on a value that is not `invalid`
// Movable, not copyable; one thread at a time.
template <class Traits>
class tarvUniqueHandle {
 public:
  using type = typename Traits::type;

  tarvUniqueHandle() = default;
  explicit tarvUniqueHandle(type value) : value_(value) {}
  tarvUniqueHandle(tarvUniqueHandle&& other) noexcept : value_(other.release()) {}
  tarvUniqueHandle& operator=(tarvUniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  tarvUniqueHandle(const tarvUniqueHandle&) = delete;
  tarvUniqueHandle& operator=(const tarvUniqueHandle&) = delete;
  ~tarvUniqueHandle() { reset(); }

  [[nodiscard]] type get() const { return value_; }
  explicit operator bool() const { return value_ != Traits::invalid; }
  // Gives the handle up without closing it.
  [[nodiscard]] type release() { return std::exchange(value_, Traits::invalid); }
  // Closes what is owned, then owns `value`.
  void reset(type value = Traits::invalid) {
    const type old = std::exchange(value_, value);
    if (old != Traits::invalid) Traits::close(old);
  }

 private:
  type value_ = Traits::invalid;
};

#pragma once
// One owner type for OS handles; a traits struct names each kind.

#include <utility>

// Owns one handle of the kind `Traits` describes:
//   using type = ...;                    the handle's type
//   static constexpr (or inline const) type invalid = ...; the value that owns nothing
//   static void close(type value);       called once, on a value that is not `invalid`
// A kind closed through state beside the handle (the layer that made it) makes `close` a const
// member instead; the owner keeps a copy of the traits with the value and moves it along.
// Movable, not copyable; one thread at a time.
template <class Traits>
class tarvUniqueHandle {
 public:
  using type = typename Traits::type;

  tarvUniqueHandle() = default;
  explicit tarvUniqueHandle(type value, Traits traits = {})
      : value_(value), traits_(std::move(traits)) {}
  tarvUniqueHandle(tarvUniqueHandle&& other) noexcept
      : value_(other.release()), traits_(std::move(other.traits_)) {}
  tarvUniqueHandle& operator=(tarvUniqueHandle&& other) noexcept {
    if (this != &other) {
      reset(other.release());  // closed through the traits it was opened with
      traits_ = std::move(other.traits_);
    }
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
    if (old != Traits::invalid) traits_.close(old);
  }

 private:
  type value_ = Traits::invalid;
  [[no_unique_address]] Traits traits_{};
};

#include "platform/single_instance.h"

#include <utility>

tarvInstanceLock::tarvInstanceLock(tarvInstanceLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)) {}

tarvInstanceLock& tarvInstanceLock::operator=(tarvInstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

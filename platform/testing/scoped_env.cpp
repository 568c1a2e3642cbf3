#include "platform/testing/scoped_env.h"

#include <gtest/gtest.h>

#include "platform/env.h"

namespace tarv_test {
namespace {

void setOrUnset(const std::string& name, std::optional<std::string_view> value) {
  const auto status = value ? tarvSetEnv(name, *value) : tarvUnsetEnv(name);
  if (!status) ADD_FAILURE() << "cannot change " << name << ": " << status.error().message();
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string_view> value)
    : name_(std::move(name)), previous_(tarvGetEnv(name_)) {
  setOrUnset(name_, value);
}

ScopedEnv::~ScopedEnv() {
  setOrUnset(name_, previous_ ? std::optional<std::string_view>(*previous_) : std::nullopt);
}

}  // namespace tarv_test

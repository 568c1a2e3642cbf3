#pragma once
// A process environment variable set for one test and put back after it.

#include <optional>
#include <string>
#include <string_view>

namespace tarv_test {

// Sets `name` to `value` (or removes it, with nullopt) and restores the previous value or
// absence on destruction; a failure fails the running test. Not while another thread reads or
// writes the environment.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string_view> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace tarv_test

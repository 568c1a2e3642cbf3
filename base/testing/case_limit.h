#pragma once
// A bound on each test case's real time, for test programs only. A case that runs over it is
// named, with the step it noted last, and the program ends with exit code 1: ctest's own
// time-out kills the whole program and says neither.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tarv_test {

// Bounds every case of this program from now on. Call once, from main, before the tests run.
void installCaseLimit(std::chrono::seconds limit);

// Says what the running case is doing ("waiting for TARV-CLAIMED"), shown if it runs over.
// Any thread; the note is cleared when the next case starts.
void noteStep(std::string what);

// Runs `fn` if a case runs over its bound, before the program ends: what a test started outside
// its own process tree (a daemon) is stopped even then. Unregisters on destruction. Any thread.
class AtTimeOut {
 public:
  explicit AtTimeOut(std::function<void()> fn);
  ~AtTimeOut();
  AtTimeOut(const AtTimeOut&) = delete;
  AtTimeOut& operator=(const AtTimeOut&) = delete;

 private:
  std::uint64_t id_;
};

}  // namespace tarv_test

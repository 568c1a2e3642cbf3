#pragma once
// A bound on each test case's real time, for test programs only. A case that runs over it is
// named, with the step it noted last; every process the program started is killed, daemons
// included, the clean-ups registered here run, and the program ends with exit code 1: ctest's
// own time-out kills the whole program and says neither, and leaves the daemons running.

#include <chrono>
#include <cstdint>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace tarv_test {

// Bounds every case of this program from now on, and marks the processes it will start (see
// case_tree.h). Call once, from main, before the tests run and before any thread starts.
void installCaseLimit(std::chrono::seconds limit);

// Says what the running case is doing ("waiting for TARV-CLAIMED"), shown if it runs over.
// Any thread; the note is cleared when the next case starts.
void noteStep(std::string what);

// "what at folder/file.cpp:line": a step named by where the test is.
[[nodiscard]] std::string stepAt(std::string_view what, const std::source_location& where);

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

#pragma once
// A bound on each test case's real time, for test programs only. A case that runs over it is
// named, with the step it noted last, and the program ends with exit code 1: ctest's own
// time-out kills the whole program and says neither.

#include <chrono>
#include <string>

namespace tarv_test {

// Bounds every case of this program from now on. Call once, from main, before the tests run.
void installCaseLimit(std::chrono::seconds limit);

// Says what the running case is doing ("waiting for TARV-CLAIMED"), shown if it runs over.
// Any thread; the note is cleared when the next case starts.
void noteStep(std::string what);

}  // namespace tarv_test

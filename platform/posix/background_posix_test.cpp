// Starting threads when the system refuses them, for real: an unprivileged user whose process
// limit is zero cannot make another thread.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "base/background.h"
#include "base/clock.h"
#include "base/testing/wait.h"

namespace {

using namespace std::chrono_literals;

// Exit codes of the child, so a failure names its step.
enum Step : int { kPassed = 0, kSetUp = 10, kStarted, kNoError, kRanEarly, kNeverRan };

rlimit gAllowed{};

void refuseThreads() {
  // Root is not held to the limit: drop to nobody first.
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(kSetUp);
  if (::getrlimit(RLIMIT_NPROC, &gAllowed) != 0) std::_Exit(kSetUp);
  rlimit none = gAllowed;
  none.rlim_cur = 0;
  if (::setrlimit(RLIMIT_NPROC, &none) != 0) std::_Exit(kSetUp);
}

void allowThreads() {
  if (::setrlimit(RLIMIT_NPROC, &gAllowed) != 0) std::_Exit(kSetUp);
}

// The child runs with fresh statics (the system clock has no thread yet) and leaves by _Exit,
// which nothing at exit needs a thread for.
[[noreturn]] void refusedThenAllowed() {
  refuseThreads();
  auto thread = tarvStartThread([] {});
  if (thread) {
    thread->join();
    std::_Exit(kStarted);
  }
  if (!thread.error().message().starts_with("cannot start a thread: ")) std::_Exit(kNoError);
  auto detached = tarvStartDetached([] {});
  if (detached) std::_Exit(kStarted);

  std::atomic<bool> first{false};
  std::atomic<bool> second{false};
  // No thread to run it on: kept, neither thrown nor run inside at().
  const auto kept = tarvSystemClock().after(0ms, [&] { first = true; });
  if (first) std::_Exit(kRanEarly);
  allowThreads();
  const auto next = tarvSystemClock().after(0ms, [&] { second = true; });
  if (!tarv_test::waitUntil([&] { return first && second; })) std::_Exit(kNeverRan);
  std::_Exit(kPassed);
}

TEST(BackgroundDeathTest, ARefusedThreadIsAnErrorAndTheClockKeepsItsCalls) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(refusedThenAllowed(), testing::ExitedWithCode(kPassed), "");
}

}  // namespace

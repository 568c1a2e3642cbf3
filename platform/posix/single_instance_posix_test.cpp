/*
 * Tests the single-instance lock across real processes: the name becomes free when its holder is
 * killed, and a spawned program does not keep it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "platform/single_instance.h"

extern char** environ;

namespace {

// Lock names are shared beyond this process, so random parts keep parallel test runs apart.
std::string testLockName() {
  std::random_device device;
  return "Global\\TarvelTest-" + std::to_string(device()) + "-" + std::to_string(device());
}

TEST(SingleInstancePosixTest, FreedWhenTheHolderDies) {
  const std::string name = testLockName();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto lock = tarvSingleInstance(name);
    const char answer = lock.has_value() ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    for (;;) ::pause();  // held until killed, never released
  }
  ::close(ready[1]);
  char answer = 0;
  // Blocks until the child has tried to take the lock, so the attempt below cannot come before the
  // child's.
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(answer, 'y');

  EXPECT_FALSE(tarvSingleInstance(name).has_value());
  ::kill(child, SIGKILL);
  int status = 0;
  // Once the killed child has been waited for, its descriptors are closed and the name is free.
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  auto after = tarvSingleInstance(name);
  EXPECT_TRUE(after.has_value()) << after.error().message();
}

TEST(SingleInstancePosixTest, StartedProgramsDoNotInheritTheLock) {
  const std::string name = testLockName();
  auto lock = tarvSingleInstance(name);
  ASSERT_TRUE(lock.has_value()) << lock.error().message();

  // A child that outlives our hold (as the adb server may) must not keep the lock.
  pid_t child = 0;
  char program[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {program, seconds, nullptr};
  // No file actions are passed, so only the socket's own close-on-exec flag keeps it out of the
  // child. The child sleeps 30 seconds and is still there when the name is claimed again.
  ASSERT_EQ(::posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
  lock->release();
  auto again = tarvSingleInstance(name);
  EXPECT_TRUE(again.has_value()) << again.error().message();

  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace

/*
 * Runs a watcher thread beside GoogleTest, both sharing one mutex-guarded Watch. The listener
 * writes the case's name and deadline there, tests add their step and clean-ups, and the watcher
 * sleeps until the deadline. If the same case is still running then, it reports it, stops the
 * process tree, runs the clean-ups and ends the program.
 */
#include "base/testing/case_limit.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "base/testing/case_tree.h"

namespace tarv_test {
namespace {

struct Watch {
  std::mutex mu;
  std::condition_variable changed;
  std::string testName;  // empty between cases
  std::string step;
  std::chrono::steady_clock::time_point deadline;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, std::function<void()>> atTimeOut;
};

Watch& watch() {
  static Watch* w = new Watch;  // never destroyed: the watcher thread may outlive main's statics
  return *w;
}

// Ends the program when a case outlives its bound; owned by GoogleTest's listener list.
class CaseLimit final : public ::testing::EmptyTestEventListener {
 public:
  explicit CaseLimit(std::chrono::seconds limit) : limit_(limit), watcher_([this] { run(); }) {}
  ~CaseLimit() override {
    {
      std::lock_guard lock(watch().mu);
      quit_ = true;
    }
    // Wakes a watcher that sleeps between cases or towards a deadline, so that it sees quit_ and
    // the join can return.
    watch().changed.notify_all();
    watcher_.join();
  }

  void OnTestStart(const ::testing::TestInfo& info) override {
    {
      std::lock_guard lock(watch().mu);
      watch().testName = std::string(info.test_suite_name()) + "." + info.name();
      watch().step.clear();
      watch().deadline = std::chrono::steady_clock::now() + limit_;
    }
    watch().changed.notify_all();
  }
  // No notify is needed: a watcher that wakes at the old deadline finds the name empty and goes
  // back to waiting.
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(watch().mu);
    watch().testName.clear();
  }

 private:
  void run() {
    Watch& w = watch();
    std::unique_lock lock(w.mu);
    for (;;) {
      if (quit_) return;
      if (w.testName.empty()) {
        w.changed.wait(lock);
        continue;
      }
      // A copy, because the wait releases the lock and OnTestStart may then change w.deadline.
      const auto deadline = w.deadline;
      // The time is checked against the current deadline too: with a 10 s limit, a case started at
      // second 9 moves it to 19, so a time-out at 10 must not end the program.
      if (w.changed.wait_until(lock, deadline) == std::cv_status::timeout && !w.testName.empty() &&
          std::chrono::steady_clock::now() >= w.deadline) {
        std::fprintf(stderr, "\n[ TIME OUT ] %s ran over its %lld s; last step: %s\n",
                     w.testName.c_str(), static_cast<long long>(limit_.count()),
                     w.step.empty() ? "(none noted)" : w.step.c_str());
        std::fflush(stdout);
        std::fflush(stderr);
        // Copied so that the lock can be dropped first; a clean-up that notes a step or
        // unregisters itself would otherwise deadlock. They run in order of registration, as ids
        // only grow.
        auto cleanups = w.atTimeOut;
        lock.unlock();
        // What the case started goes first, daemons included, so that nothing writes into the
        // folders the clean-ups remove.
        stopCaseTree();
        for (auto& [id, fn] : cleanups) fn();
        // Skips static destructors and exit handlers while the test's thread may still be running;
        // hence the flushes by hand above.
        std::_Exit(1);
      }
    }
  }

  const std::chrono::seconds limit_;
  bool quit_ = false;  // guarded by watch().mu
  // Declared last, so limit_ and quit_ are set before the thread starts to read them.
  std::thread watcher_;
};

}  // namespace

void installCaseLimit(std::chrono::seconds limit) {
  // Must come first: it changes the environment, and the CaseLimit constructor starts a thread.
  markCaseTree();
  ::testing::UnitTest::GetInstance()->listeners().Append(new CaseLimit(limit));
}

void noteStep(std::string what) {
  std::lock_guard lock(watch().mu);
  watch().step = std::move(what);
}

std::string stepAt(std::string_view what, const std::source_location& where) {
  // Named from the source tree's top, as the build printed it.
  std::string_view file = where.file_name();
  if (file.starts_with(TARV_SOURCE_DIR))
    file.remove_prefix(std::string_view(TARV_SOURCE_DIR).size());
  return std::string(what) + " at " + std::string(file) + ":" + std::to_string(where.line());
}

AtTimeOut::AtTimeOut(std::function<void()> fn) {
  std::lock_guard lock(watch().mu);
  id_ = watch().nextId++;
  watch().atTimeOut.emplace(id_, std::move(fn));
}

AtTimeOut::~AtTimeOut() {
  std::lock_guard lock(watch().mu);
  watch().atTimeOut.erase(id_);
}

}  // namespace tarv_test

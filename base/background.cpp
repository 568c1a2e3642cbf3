#include "base/background.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// Joins the threads of "detached" tasks once they end. No thread is ever detached: mingw-w64's
// winpthreads can give the record of a thread detached as it ends to a new thread, which then
// runs without its task or its argument (seen under Wine on a loaded machine). Joining is sound
// there, so one reaper thread joins them all.
class Reaper {
 public:
  // Never destroyed: its thread runs until the process ends, as detached threads would.
  static Reaper& instance() {
    static Reaper* const reaper = new Reaper;
    return *reaper;
  }

  tarvStatus start(std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (!reaper_.joinable()) {
      auto reaper = tarvStartThread([this] { reap(); });
      if (!reaper) return tarvFail(reaper.error());
      reaper_ = std::move(*reaper);
    }
    // The task's thread names itself ended under the lock, so only once it is listed here.
    auto thread = tarvStartThread([this, task = std::move(task)] {
      task();
      {
        std::lock_guard ended(mu_);
        ended_.push_back(std::this_thread::get_id());
      }
      cv_.notify_one();
    });
    if (!thread) return tarvFail(thread.error());
    const auto id = thread->get_id();
    running_.emplace(id, std::move(*thread));
    return {};
  }

 private:
  void reap() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !ended_.empty(); });
      std::vector<std::thread> done;
      for (const auto id : std::exchange(ended_, {})) {
        auto it = running_.find(id);
        done.push_back(std::move(it->second));
        running_.erase(it);
      }
      // Outside the lock: an ending thread may still be on its way out.
      lock.unlock();
      for (auto& t : done) t.join();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::thread::id, std::thread> running_;
  std::vector<std::thread::id> ended_;
  std::thread reaper_;
};

}  // namespace

tarvResult<std::thread> tarvStartThread(std::function<void()> task) {
  try {
    return std::thread(std::move(task));
  } catch (const std::system_error& e) {
    return tarvFail(std::string("cannot start a thread: ") + e.what());
  }
}

tarvStatus tarvStartDetached(std::function<void()> task) {
  return Reaper::instance().start(std::move(task));
}

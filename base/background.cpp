#include "base/background.h"

#include <system_error>

tarvResult<std::thread> tarvStartThread(std::function<void()> task) {
  try {
    return std::thread(std::move(task));
  } catch (const std::system_error& e) {
    return tarvFail(std::string("cannot start a thread: ") + e.what());
  }
}

tarvStatus tarvStartDetached(std::function<void()> task) {
  auto thread = tarvStartThread(std::move(task));
  if (!thread) return tarvFail(thread.error());
  thread->detach();
  return {};
}

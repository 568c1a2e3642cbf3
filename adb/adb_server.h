#pragma once
// The private adb servers the kit starts, and the window's record of them.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/signal.h"
#include "platform/file.h"
#include "platform/process.h"

class tarvProcess;
class tarvProcessHold;

// What the owner is told whenever a private server of this window cannot be proven ended.
inline constexpr const char* kTarvServerNotStoppedText =
    "Не удалось остановить ADB этого окна. Перезагрузите компьютер.";

// One started adb server process. Shared (std::shared_ptr) by the session task, its waiter task,
// the watchdog and tarvResources; every method may be called from any thread.
class tarvAdbServer {
 public:
  virtual ~tarvAdbServer() = default;
  // The process has ended (its waiter has seen it). Never blocks.
  [[nodiscard]] virtual bool exited() const = 0;
  // Requests forced termination once it is delivered; never waits.
  virtual void kill() = 0;
  // Kills every 0.25 s until the process ends; false when it still runs after 5 s of steady
  // time. Blocks.
  [[nodiscard]] virtual bool stop() = 0;
  [[nodiscard]] virtual int pid() const = 0;
  // The process is alive as far as the wait-only hold on it can tell.
  [[nodiscard]] virtual bool holdAlive() const = 0;
};

// One per window: the window's cancellable context and every server started under it.
// Thread-safe. Lock order: this object's lock before a server's.
class tarvResources {
 public:
  explicit tarvResources(tarvClock& clock = tarvSystemClock());
  tarvResources(const tarvResources&) = delete;
  tarvResources& operator=(const tarvResources&) = delete;

  // The session context; ends when stop() is called.
  [[nodiscard]] const tarvContext& ctx() const { return ctx_.context(); }
  // Records the server; false (and the server killed) when the context is already cancelled.
  [[nodiscard]] bool setServer(const std::shared_ptr<tarvAdbServer>& server);
  void markUnconfirmed();
  // Cancels the context and kills the current server. Never waits.
  void stop();
  // Stops every recorded server in order; true only when all ended and none was unconfirmed.
  // Blocks up to 5 s per server.
  [[nodiscard]] bool stopAll();

 private:
  tarvCancelContext ctx_;
  std::mutex mu_;
  std::shared_ptr<tarvAdbServer> server_;
  std::vector<std::shared_ptr<tarvAdbServer>> all_;
  bool unconfirmed_ = false;
};

// Starts the waiter task of a started adb process: it waits for the process to end, then closes
// the returned end signal, releases the hold (when given) and closes the log files, in that
// order. The task owns everything it touches and may outlive every other owner. The error when
// no thread can be made for it (nothing is started then). Never blocks.
[[nodiscard]] tarvResult<tarvSignal> tarvWaitInBackground(std::shared_ptr<tarvProcess> cmd,
                                                          std::shared_ptr<tarvProcessHold> hold,
                                                          std::vector<tarvFilePtr> logs);

// How a server is asked to end: the process's own forced termination, or a test's stand-in.
using tarvProcessKill = std::function<tarvKillResult(tarvProcess&)>;
[[nodiscard]] inline tarvKillResult tarvKillProcess(tarvProcess& process) {
  return process.kill();
}

// The server record over a started process, its end signal (from tarvWaitInBackground) and its
// hold; stop() times itself on `clock`, which must outlive the record. Never blocks.
[[nodiscard]] std::shared_ptr<tarvAdbServer> tarvNewAdbServer(
    std::shared_ptr<tarvProcess> cmd, tarvSignal done, std::shared_ptr<tarvProcessHold> hold,
    tarvClock& clock, tarvProcessKill kill = tarvKillProcess);

// The headless kit: the program start of the window without a window. A console view prints
// every log line and status change; SIGINT or SIGTERM is the owner closing the window.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "adb/adb_server.h"
#include "base/background.h"
#include "session/finalize.h"
#include "session/kit.h"
#include "session/session_ops.h"
#include "session/ui.h"

namespace {

class tarvConsoleView final : public tarvView {
 public:
  void tarvDone(int exitCode, bool stopped) override {
    std::lock_guard lock(mu_);
    std::printf("[done] exit=%d stopped=%s\n", exitCode, stopped ? "true" : "false");
    std::fflush(stdout);
  }
  void tarvLine(const std::string& text) override {
    std::lock_guard lock(mu_);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }
  void tarvStatus(const tarvUIStatus& s) override {
    std::lock_guard lock(mu_);
    std::printf("[status] phase=%s session=%s state=%s%s%s\n", s.Phase.c_str(),
                s.Session.empty() ? "—" : s.Session.c_str(), s.State.c_str(),
                s.Warning.empty() ? "" : " warning=", s.Warning.c_str());
    std::fflush(stdout);
  }

 private:
  std::mutex mu_;
};

// Waits for SIGINT/SIGTERM on its own thread, which these signals are routed to.
class tarvStopOnSignal {
 public:
  explicit tarvStopOnSignal(tarvResources& resources) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    auto thread = tarvStartThread([this, &resources] {
      for (;;) {
        int sig = 0;
        if (sigwait(&set_, &sig) != 0) continue;
        if (sig == SIGUSR1) return;  // our own wake-up at the end
        resources.stop();
      }
    });
    if (thread) {
      thread_ = std::move(*thread);
    } else {
      // The run goes on; only a stop by signal is lost, so the signals keep their default.
      pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
      std::fprintf(stderr, "%s\n", thread.error().message().c_str());
    }
  }
  ~tarvStopOnSignal() {
    if (!thread_.joinable()) return;
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
  }

 private:
  sigset_t set_;
  std::thread thread_;
};

}  // namespace

int main() {
  tarvConsoleView view;
  tarvUI ui(&view);
  tarvResources resources;
  tarvStopOnSignal stopOnSignal(resources);
  tarvKitHandles handles;
  auto ops = tarvRealSessionOps();

  int exitCode = 1;
  auto prepared = tarvPrepareKit(handles, tarvBuiltInConfig());
  if (!prepared) {
    exitCode = tarvFinalize(ui, prepared.error(), true, false).exitCode;
  } else {
    ui.tarvSetLog(handles.logFile.get());
    tarvSignal sessionDone;
    exitCode = tarvSessionTask(tarvSessionTaskArgs{.resources = resources,
                                                   .workDir = prepared->workDir,
                                                   .ui = ui,
                                                   .config = prepared->config,
                                                   .sessionDone = &sessionDone,
                                                   .view = &view,
                                                   .ops = ops.get()});
  }
  (void)tarvEndRun(resources, ui, handles);
  return exitCode;
}

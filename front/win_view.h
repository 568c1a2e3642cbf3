#pragma once
// The window's view of the session: every line, status and the final "done" become events in
// a queue, and one private message per batch tells the window thread to drain it.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "front/win_api.h"
#include "session/ui.h"

// One queued event.
struct tarvWinEvent {
  static constexpr int kLine = 1;
  static constexpr int kStatus = 2;
  static constexpr int kDone = 3;
  int kind = 0;
  std::string line;      // line
  tarvUIStatus status;   // status: a full copy
  int code = 0;          // done: the session's exit code
  bool stopped = false;  // done: every private ADB server was confirmed stopped
};

// Shared (std::shared_ptr) by the window and the session task. tarvLine, tarvStatus, tarvDone,
// tarvPush and attach may be called from any thread and never block beyond the short lock;
// PostMessageW is always made outside it. drain is for the window thread.
class tarvWinView final : public tarvView {
 public:
  // Keeps the layer alive for posts from a session task that outlives the window.
  explicit tarvWinView(std::shared_ptr<tarvWinApi> api) : api_(std::move(api)) {}

  void tarvDone(int exitCode, bool stopped) override;
  void tarvLine(const std::string& text) override;
  void tarvStatus(const tarvUIStatus& status) override;

  // Queues the event; posts the private message unless one is already pending.
  void tarvPush(tarvWinEvent event);
  // Once, with the main window: events queued before it reach the window in one message.
  void attach(tarvHwnd hwnd);
  // Takes every waiting event, oldest first; the next push posts again.
  [[nodiscard]] std::vector<tarvWinEvent> drain();

 private:
  const std::shared_ptr<tarvWinApi> api_;
  std::mutex mu_;
  tarvHwnd hwnd_ = tarvHwnd::none;
  std::vector<tarvWinEvent> queue_;
  bool posted_ = false;
};

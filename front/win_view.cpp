/*
 * Turns view calls into queued events and wakes the window with one posted message per batch. mu_
 * guards queue_, hwnd_ and posted_; events pushed before attach wait in the queue. drain, called
 * for the message, takes them all in order.
 */
#include "front/win_view.h"

#include <utility>

void tarvWinView::tarvDone(int exitCode, bool stopped) {
  tarvWinEvent event;
  event.kind = tarvWinEvent::kDone;
  event.code = exitCode;
  event.stopped = stopped;
  tarvPush(std::move(event));
}

void tarvWinView::tarvLine(const std::string& text) {
  tarvWinEvent event;
  event.kind = tarvWinEvent::kLine;
  event.line = text;
  tarvPush(std::move(event));
}

void tarvWinView::tarvStatus(const tarvUIStatus& status) {
  tarvWinEvent event;
  event.kind = tarvWinEvent::kStatus;
  event.status = status;
  tarvPush(std::move(event));
}

void tarvWinView::tarvPush(tarvWinEvent event) {
  tarvHwnd target = tarvHwnd::none;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(event));
    if (hwnd_ != tarvHwnd::none && !posted_) {
      posted_ = true;
      target = hwnd_;
    }
  }
  // Either no window is attached or a message is already on its way and its drain will take this
  // event too.
  if (target == tarvHwnd::none) return;
  if (!api_->postMessageW(target, kTarvEventMessage, 0, 0)) {
    // The event stays queued; the next push or attach posts again.
    std::lock_guard lock(mu_);
    posted_ = false;
  }
}

void tarvWinView::attach(tarvHwnd hwnd) {
  bool post = false;
  {
    std::lock_guard lock(mu_);
    hwnd_ = hwnd;
    if (!posted_ && !queue_.empty()) {
      posted_ = true;
      post = true;
    }
  }
  if (post && !api_->postMessageW(hwnd, kTarvEventMessage, 0, 0)) {
    // As in tarvPush: the events wait for the next push.
    std::lock_guard lock(mu_);
    posted_ = false;
  }
}

std::vector<tarvWinEvent> tarvWinView::drain() {
  std::lock_guard lock(mu_);
  // Cleared under the same lock that empties the queue, so a later push posts anew and no event is
  // stranded.
  posted_ = false;
  return std::exchange(queue_, {});
}

/*
 * Feeds one wakeup from both a timer and the context, then rechecks which of the two has happened.
 */
#include "base/sleep.h"

#include "base/wakeup.h"

bool tarvSleep(const tarvContext& ctx, tarvDuration d) {
  if (ctx.done()) return false;
  if (d <= tarvDuration::zero()) return true;
  tarvSignal elapsed;
  tarvWakeup wakeup;
  auto onElapsed = elapsed.subscribe(wakeup.notifier());
  auto onDone = ctx.onDone(wakeup.notifier());
  // The callback holds its own handle on elapsed's state.
  auto timer = ctx.clock().after(d, [elapsed] { elapsed.close(); });
  for (;;) {
    if (elapsed.closed()) return true;
    if (ctx.done()) return false;
    wakeup.wait();
  }
}

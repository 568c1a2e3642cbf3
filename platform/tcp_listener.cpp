#include "platform/tcp_listener.h"

#include "platform/socket_poll.h"
#include "platform/tcp_listener_backend.h"

tarvResult<tarvSocket> tarvTcpListener::accept(const tarvContext& ctx) const {
  auto waker = tarvPollWaker::create();
  if (!waker) return tarvFail(waker.error());
  const auto onDone = ctx.onDone(waker->notifier());
  for (;;) {
    // A connection already waiting is taken even from an ended context.
    auto accepted = tarvAcceptNow(socket_);
    if (!accepted) return tarvFail(accepted.error());
    if (accepted->valid()) return std::move(*accepted);
    if (ctx.done()) return tarvFail(tarvWrap("accept", ctx.errOrCancelled()));
    tarvPollItem item{socket_.native(), true, false};
    if (auto polled = tarvPoll({&item, 1}, *waker); !polled) return tarvFail(polled.error());
  }
}

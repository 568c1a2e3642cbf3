#include "relay/tunnel_event.h"

#include <utility>

void tarvSendTunnelEvent(const tarvContext& ctx, const tarvTunnelEvents& events,
                         tarvTunnelEvent event) {
  // A run that has stopped reading has cancelled ctx, so the wait always ends.
  (void)events.send(ctx, std::move(event));
}

void tarvPostTunnelEvent(const tarvTunnelEvents& events, tarvTunnelEvent event) {
  events.push(std::move(event));
}

bool tarvTunnelEventsFull(const tarvTunnelEvents& events) {
  return events.size() >= kTarvTunnelEventSlots;
}

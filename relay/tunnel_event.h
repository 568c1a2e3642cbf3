#pragma once
// What the tunnel task reports to its run.

#include <cstddef>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/queue.h"

// One report: kind "refused", "dropped", "opened", "hold", "closed" or "action". detail: the
// relay's reason for "closed"; the relay's standard error of the connection, trimmed, for
// "dropped" once the relay's output has ended; the owner's log text of what the engineer did
// for "action". err: what failed, for "refused" and "dropped" (none when the relay ended the
// shell cleanly). A plain value.
inline constexpr const char* kTarvEventRefused = "refused";
inline constexpr const char* kTarvEventDropped = "dropped";
inline constexpr const char* kTarvEventOpened = "opened";
inline constexpr const char* kTarvEventHold = "hold";
inline constexpr const char* kTarvEventClosed = "closed";
inline constexpr const char* kTarvEventAction = "action";
inline constexpr const char* kTarvEventCrowded = "crowded";  // detail: the cap

struct tarvTunnelEvent {
  std::string kind;
  std::string detail;
  std::optional<tarvError> err;
};

// The event queue of one run: the tunnel task writes, only the run reads. Each run makes its
// own, so an event never reaches a later run.
using tarvTunnelEvents = tarvQueue<tarvTunnelEvent>;
inline constexpr std::size_t kTarvTunnelEventSlots = 8;

// Waits until the queue takes the event, or drops it once ctx has ended. Blocks; tunnel task,
// before its I/O loop runs.
void tarvSendTunnelEvent(const tarvContext& ctx, const tarvTunnelEvents& events,
                         tarvTunnelEvent event);
// Adds the event without waiting, past the slots if need be: the I/O loop's way, which holds
// the engineer's requests and the relay's lines while tarvTunnelEventsFull. Events the run has
// not read by its end stay for it to log. Never blocks; tunnel task.
void tarvPostTunnelEvent(const tarvTunnelEvents& events, tarvTunnelEvent event);
// The run has all the slots' events still to read.
[[nodiscard]] bool tarvTunnelEventsFull(const tarvTunnelEvents& events);

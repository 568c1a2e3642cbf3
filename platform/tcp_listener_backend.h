#pragma once
// What tcp_listener.cpp needs from each target's socket layer. Not for other callers.

#include "base/error.h"
#include "platform/socket.h"

// Takes a waiting connection from a non-blocking listener without blocking: the connection
// (blocking, not inherited), or an invalid socket when none is waiting.
[[nodiscard]] tarvResult<tarvSocket> tarvAcceptNow(const tarvSocket& listener);

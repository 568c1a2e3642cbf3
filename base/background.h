#pragma once
// Starting threads without letting a failure to make one escape as an exception.

#include <functional>
#include <thread>

#include "base/error.h"

// Starts `task` on a new thread nobody waits for (joined in the background once it ends); the
// task must own everything it touches. The error when the system cannot make a thread ("cannot
// start a thread: <text>"). Never blocks; any thread.
[[nodiscard]] tarvStatus tarvStartDetached(std::function<void()> task);

// Starts `task` on a new thread that the caller owns and joins; the same error.
[[nodiscard]] tarvResult<std::thread> tarvStartThread(std::function<void()> task);

#pragma once
// The pause that ends early when its context ends.

#include "base/context.h"

// Blocks on the calling thread for d on the context's clock. True when the full time passed,
// false as soon as the context ends (either answer when both happen at once).
bool tarvSleep(const tarvContext& ctx, tarvDuration d);

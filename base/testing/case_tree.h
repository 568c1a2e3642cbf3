#pragma once
// Every process a test program started, daemons included, for the case limit to stop them
// all when a case runs over its bound.

namespace tarv_test {

// Marks this program's process tree from now on, so that what its children leave behind (a
// daemon, an orphan) is still found as its own. Call once, from main, before any case runs.
void markCaseTree();

// Kills every process of this program's tree but the program itself, daemons included, and
// returns once none is left or after a few rounds. Blocks; any thread.
void stopCaseTree();

}  // namespace tarv_test

#pragma once
// The kit's side of the benchmark, run as a child process of its own so that its CPU time is
// its own: the product's tunnel run (tarvRunTunnel, the real tunnel task) with one cipher.

// argv after "--kit": relay host, relay port, relay user, host key line, session key file,
// forwarded port, owner port, cipher, and "guard" or "no-guard" (the adb guard off). Runs until its
// standard input ends, answering each kTarvBenchUsageRequest byte there with its CPU use on
// kTarvBenchUsageFd (client_process.h); the exit status.
int tarvBenchKitMain(int argc, char** argv);

// argv after "--kit-adb": as for tarvBenchKitMain up to the cipher, then Debian's adb, a work
// folder and the scope's serial. Starts the private adb server on the owner port as the product
// does and runs the tunnel with the product's device checks, until a check ends it or standard
// input ends; the exit status.
int tarvBenchKitAdbMain(int argc, char** argv);

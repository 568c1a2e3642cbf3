#pragma once
// make bench-links: the kit's tunnel and `ssh -N -R` over home lines, a WAN link
// (tools/wan/wan-link) between an owner's and a relay's network namespace whose delay, loss and
// bandwidth each row of the table sets: set-up time, echo round trip, push and pull.

// argv after "--links": [--runs N] [--mib FAST,HOME,SLOW] [--json FILE]. Runs in the owner's
// namespace under tests/wan/with-wan-link, as root; blocks until the table is printed. The exit
// status.
int tarvBenchLinksMain(int argc, char** argv);

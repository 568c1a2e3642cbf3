#pragma once
// The stand-in's side of adb's smart-socket protocol on loopback TCP (a request is four hex
// digits of length and the text; the answer OKAY or FAIL and a message): a server that hands
// its connections on to a real adb server, and the client commands the kit and the tests use.

#include <string>

// "nodaemon server" that only listens: accepts on 127.0.0.1:port and hangs up, until killed.
// Returns only when it cannot listen.
int tarvFakeListenServer(int port);

// "nodaemon server" that forwards: listens on 127.0.0.1:port and hands each connection, first
// request included, to the adb server on 127.0.0.1:upstream. A host:kill ends this server only,
// as it ends a real one; the upstream server never sees it. Returns only when it cannot listen.
int tarvFakeForwardServer(int port, int upstream);

// "devices" ("devices -l" with longForm) against the server on host:port: what adb prints to
// standard output and its exit status.
int tarvFakeWireDevices(const std::string& host, int port, bool longForm);

// "kill-server": host:kill to the server on host:port, then waits for it to hang up.
int tarvFakeWireKillServer(const std::string& host, int port);

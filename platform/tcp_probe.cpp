#include "platform/tcp_probe.h"

#include "platform/tcp_connect.h"

bool tarvLoopbackAccepts(int port, tarvDuration limit) {
  if (port < 1 || port > 65535) return false;
  return tarvTcpConnect(tarvContext::background(), tarvJoinHostPort("127.0.0.1", port), limit)
      .has_value();
}

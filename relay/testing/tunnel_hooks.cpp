#include "relay/testing/tunnel_hooks.h"

namespace tarv_test {

tarvTunnelHooks hooksWithoutAdb() {
  tarvTunnelHooks hooks;
  hooks.check = [](const tarvContext&) { return tarvCheckResult{}; };
  // A trigger that gives up at once leaves the periodic checks only.
  hooks.trigger = [](const tarvContext&, const std::function<void()>&) {};
  return hooks;
}

}  // namespace tarv_test

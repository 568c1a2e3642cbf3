// The relay's settings file: whatever it holds, a setting that is read keeps the rules it
// must (a port range within 1024-65535, per-address limits below the totals).

#include "fuzz/fuzz_input.h"
#include "server/relay_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarvFuzzInput in(data, size);
  const auto parsed = tarvParseRelaySettings(in.rest());
  if (const auto* s = std::get_if<tarvRelaySettings>(&parsed)) {
    tarvFuzzCheck(s->portMin >= 1024 && s->portMin <= s->portMax && s->portMax <= 65535,
                  "a port range the relay may bind");
    tarvFuzzCheck(s->claimPeriod <= s->sessionPeriod, "the claim within the session");
    tarvFuzzCheck(s->waitInterval >= 0.05 && s->waitInterval <= 60,
                  "a poll that neither spins nor sleeps");
    tarvFuzzCheck(s->maxRegistrationsPerSource < s->maxRegistrations &&
                      s->maxUnclaimedPerSource < s->maxSessions,
                  "one address cannot take every slot");
    tarvFuzzCheck(!s->engineerUser.empty() && !s->serviceUser.empty() && !s->enrollUser.empty(),
                  "accounts named");
    tarvFuzzCheck(
        s->registry == "sqlite" || (s->registry == "postgresql" && !s->postgresql.empty()),
        "a registry the relay can open");
  } else {
    tarvFuzzCheck(!std::get<std::string>(parsed).empty(), "a refusal says why");
  }
  return 0;
}

// The registration exchange's texts: the relay's reply as it arrives, and the open command built
// from a version and serials (first line the version, each further line a serial).

#include <algorithm>

#include "fuzz/fuzz_input.h"
#include "relay/registration.h"

namespace {

const tarvSshKey& signer() {
  static const tarvSshKey key = [] {
    auto made = tarvGenerateSessionKey();
    tarvFuzzCheck(made.has_value(), "a session key can be made");
    return *made;
  }();
  return key;
}

bool isDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarvFuzzInput in(data, size);

  const auto parsed = tarvParseRegistration(in.rest());
  if (!parsed.err) {
    const auto& r = parsed.registration;
    tarvFuzzCheck(r.port >= 1 && r.port <= 65535, "registered port in range");
    tarvFuzzCheck(r.number.size() == 4 && isDigits(r.number), "session number of four digits");
    tarvFuzzCheck(r.reason.empty(), "an accepted registration has no refusal reason");
  }

  const std::string version(in.field('\n'));
  const auto serials = in.fields('\n');
  const auto command = tarvOpenCommand(version, signer(), serials);
  if (command) {
    tarvFuzzCheck(command->size() <= 512, "open command within 512 bytes");
    tarvFuzzCheck(command->starts_with("open " + version + " "), "open command names the version");
    tarvFuzzCheck(std::all_of(command->begin(), command->end(),
                              [](char c) { return c >= 0x20 && c <= 0x7e; }),
                  "open command is printable ASCII");
  }
  return 0;
}

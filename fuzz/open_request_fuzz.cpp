// The relay's reading of the open command: whatever arrives, and what the kit itself builds
// (first line the version, each further line a serial), which the relay must always accept
// word for word.

#include <algorithm>

#include "fuzz/fuzz_input.h"
#include "relay/registration.h"
#include "server/open_request.h"
#include "server/public_key.h"

namespace {

// Made on the first call and kept for the life of the process, so later inputs reuse one key.
const tarvSshKey& signer() {
  static const tarvSshKey key = [] {
    auto made = tarvGenerateSessionKey();
    tarvFuzzCheck(made.has_value(), "a session key can be made");
    return *made;
  }();
  return key;
}

// Puts exactly one space between words, so comparing with the input also catches a parser that
// swallows a doubled or trailing space.
std::string joined(const tarvOpenRequest& r) {
  std::string out = "open " + r.version + " " + r.keyType + " " + r.key;
  for (const auto& s : r.serials) out += " " + s;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarvFuzzInput in(data, size);
  // rest() consumes nothing, so the fields cut below start again from the input's first byte.
  const std::string whole(in.rest());

  const auto raw = tarvParseOpenRequest(std::string_view(whole));
  if (const auto* req = std::get_if<tarvOpenRequest>(&raw)) {
    tarvFuzzCheck(joined(*req) == whole, "an accepted command is its words, nothing dropped");
    tarvFuzzCheck(tarvIsEd25519Blob(req->key), "an accepted key is an ed25519 blob");
    tarvFuzzCheck(req->serials.size() <= 4, "at most four serials");
  } else {
    const auto& no = std::get<tarvRefusal>(raw);
    tarvFuzzCheck(no.reason == "bad-request" || no.reason == "bad-key", "a known reason word");
  }

  // "1.0\nA\n\nB" gives version "1.0" and serials "A", "" and "B"; a final line feed adds no empty
  // serial.
  const std::string version(in.field('\n'));
  const auto serials = in.fields('\n');
  const auto command = tarvOpenCommand(version, signer(), serials);
  // A version or serials the builder refuses end the run here without a failure.
  if (command) {
    const auto parsed = tarvParseOpenRequest(std::string_view(*command));
    tarvFuzzCheck(std::holds_alternative<tarvOpenRequest>(parsed),
                  "the relay accepts every command the kit sends");
    // std::get is sure to succeed, as the check above aborts on a refusal.
    tarvFuzzCheck(joined(std::get<tarvOpenRequest>(parsed)) == *command, "word for word");
  }
  return 0;
}

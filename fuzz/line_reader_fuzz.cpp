// The relay's line stream as the claim wait reads it: the input arrives in chunks of varying
// size under a line limit, each line is judged, and the lines must be exactly the input's.

#include "fuzz/fuzz_input.h"
#include "relay/claim_wait.h"
#include "relay/line_reader.h"

namespace {

// The lines of a whole stream by the reader's rules, worked out at once: LF ends a line, one CR
// before it goes, a last unended line counts; nothing when a line (CR included) is too long.
std::optional<std::vector<std::string>> expectedLines(std::string_view text, std::size_t limit) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.size() > limit) return std::nullopt;
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (lf != std::string_view::npos || !line.empty()) {
      if (line.ends_with('\r')) line.remove_suffix(1);
      out.emplace_back(line);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarvFuzzInput in(data, size);
  // A small limit reaches the too-long path with short inputs; 0 keeps the product's.
  const std::size_t limit = in.byte() % 64;
  const std::size_t step = 1 + in.byte() % 16;
  const std::string_view text = in.rest();

  tarvLineReader reader(limit == 0 ? tarvLineReader::kMaxLine : limit);
  const auto want = expectedLines(text, limit == 0 ? tarvLineReader::kMaxLine : limit);
  std::vector<std::string> got;
  bool failed = false;
  for (std::size_t at = 0; at < text.size() && !failed; at += step) {
    failed = !reader.feed(text.substr(at, step));
    while (auto line = reader.next()) got.push_back(std::move(*line));
  }
  if (failed) {
    tarvFuzzCheck(!want.has_value(), "only a line past the limit stops the reader");
    tarvFuzzCheck(!reader.feed("more\n"), "a stopped reader stays stopped");
    return 0;
  }
  reader.finish();
  while (auto line = reader.next()) got.push_back(std::move(*line));
  tarvFuzzCheck(want.has_value(), "a line past the limit stops the reader");
  tarvFuzzCheck(got == *want, "the lines are the stream's, in order");

  for (const auto& line : got) {
    const auto meaning = tarvClaimLineMeaning(line);
    if (!meaning) continue;
    tarvFuzzCheck(meaning->kind == "claimed" || meaning->kind == "closed", "a known verdict");
    tarvFuzzCheck(!meaning->err.has_value(), "a relay line is a verdict, not an error");
    tarvFuzzCheck(meaning->kind == "closed" || meaning->detail.empty(), "a claim has no detail");
  }
  return 0;
}

// Windows command-line quoting: the first byte is the separator of the fields that follow, the
// program and its arguments; they must come back exactly when the line is split as the C runtime
// and CommandLineToArgvW split it.

#include <algorithm>

#include "fuzz/fuzz_input.h"
#include "platform/command_line.h"

namespace {

// The runtime's split: the program up to its closing quote with no escapes; then arguments
// separated by blanks and tabs outside quotes, where 2n backslashes before a quote give n and the
// quote toggles quoting, 2n+1 give n and a literal quote, and other backslashes are literal.
std::vector<std::string> splitLikeTheRuntime(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  std::string program;
  if (i < line.size() && line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') program += line[i++];
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') program += line[i++];
  }
  out.push_back(program);
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    out.push_back(arg);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarvFuzzInput in(data, size);
  const char separator = static_cast<char>(in.byte());
  const std::string program(in.field(separator));
  const auto args = in.fields(separator);
  const auto line = tarvWindowsCommandLine(program, args);
  if (!line) {
    const bool nulArg = std::any_of(
        args.begin(), args.end(), [](const auto& a) { return a.find('\0') != std::string::npos; });
    tarvFuzzCheck(program.empty() ||
                      program.find_first_of(std::string_view("\"\0", 2)) != std::string::npos ||
                      nulArg,
                  "only a path or argument that cannot be passed is refused");
    return 0;
  }
  std::vector<std::string> want{program};
  want.insert(want.end(), args.begin(), args.end());
  tarvFuzzCheck(splitLikeTheRuntime(*line) == want, "the line splits back into the arguments");
  return 0;
}

#include "platform/command_line.h"

namespace {

void appendQuoted(std::string& out, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    out += arg;
    return;
  }
  out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless they precede a quote; there they are doubled and the quote
    // is escaped.
    if (c == '"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Before the closing quote every backslash must be doubled.
  out.append(backslashes * 2, '\\');
  out += '"';
}

}  // namespace

tarvResult<std::string> tarvWindowsCommandLine(std::string_view program,
                                               const std::vector<std::string>& args) {
  // The program name is read up to the next quote with no escapes, so it cannot hold one.
  if (program.empty() ||
      program.find_first_of(std::string_view("\"\0", 2)) != std::string_view::npos) {
    return tarvFail("program path cannot be passed on a command line");
  }
  std::string out = "\"";
  out += program;
  out += '"';
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos) {
      return tarvFail("argument holds a NUL character");
    }
    out += ' ';
    appendQuoted(out, arg);
  }
  return out;
}

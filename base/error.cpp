#include "base/error.h"

tarvError tarvCancelledError() {
  return tarvError("context canceled", tarvErrorKind::cancelled);
}

tarvError tarvDeadlineError() {
  return tarvError("context deadline exceeded", tarvErrorKind::deadline);
}

tarvError tarvEofError() {
  return tarvError("EOF", tarvErrorKind::eof);
}

tarvError tarvWrap(std::string_view prefix, const tarvError& inner) {
  std::string text(prefix);
  text += ": ";
  text += inner.message();
  return tarvError(std::move(text), inner.kind());
}

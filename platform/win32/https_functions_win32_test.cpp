#include "platform/win32/https_functions.h"

#include <gtest/gtest.h>

namespace {

// WinHTTP's time-outs stand for the caller's limit: a time-out is a deadline whichever fires
// first, and the download reports it as the transfer's limit (Wine's WinHTTP passes Winsock's
// code on).
TEST(WinHttpError, ItsOwnTimeOutIsADeadline) {
  struct Case {
    DWORD code;
    bool deadline;
  };
  const Case cases[] = {
      {ERROR_WINHTTP_TIMEOUT, true},
      {WSAETIMEDOUT, true},
      {ERROR_WINHTTP_CONNECTION_ERROR, false},
      {ERROR_WINHTTP_CANNOT_CONNECT, false},
      {WSAECONNRESET, false},
  };
  for (const auto& c : cases) {
    const tarvError e = tarvWinHttpError("read body", c.code);
    EXPECT_EQ(e.isDeadline(), c.deadline) << c.code << ": " << e.message();
    EXPECT_EQ(e.message().rfind("read body: ", 0), 0u) << e.message();
  }
  EXPECT_EQ(tarvWinHttpError("read body", ERROR_WINHTTP_TIMEOUT).message().find("Windows error"),
            std::string::npos);
}

}  // namespace

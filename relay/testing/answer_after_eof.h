#pragma once
// A plain TCP service in place of the private adb server, for tunnel tests on both targets.

#include <atomic>
#include <thread>

#include "base/context.h"

namespace tarv_test {

// Listens on a loopback port; each connection, one at a time, reads its request to the end of
// the stream (the client's half-close), then answers "answer:" and the request and closes.
// Owns its listener and its thread; destruction stops and joins it. Constructs on any thread.
class AnswerAfterEof {
 public:
  AnswerAfterEof();
  ~AnswerAfterEof();
  AnswerAfterEof(const AnswerAfterEof&) = delete;
  AnswerAfterEof& operator=(const AnswerAfterEof&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // Connections answered so far.
  [[nodiscard]] int served() const { return served_; }

 private:
  tarvCancelContext stop_ = tarvWithCancel(tarvContext::background());
  int port_ = 0;
  std::atomic<int> served_{0};
  std::thread thread_;
};

}  // namespace tarv_test

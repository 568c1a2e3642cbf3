#include "relay/testing/answer_after_eof.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/tcp_listener.h"

namespace tarv_test {

AnswerAfterEof::AnswerAfterEof() {
  auto listener = tarvTcpListener::listen("127.0.0.1", 0);
  EXPECT_TRUE(listener.has_value());
  if (!listener) return;
  port_ = listener->port();
  thread_ = std::thread([this, l = std::move(*listener)] {
    for (;;) {
      auto conn = l.accept(stop_.context());
      if (!conn) return;
      std::string request;
      char buf[16384];
      while (auto n = conn->read(buf)) request.append(buf, *n);
      (void)conn->writeAll("answer:" + request);
      ++served_;
    }
  });
}

AnswerAfterEof::~AnswerAfterEof() {
  stop_.cancel();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tarv_test

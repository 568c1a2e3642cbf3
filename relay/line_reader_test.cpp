#include "relay/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> drain(tarvLineReader& r) {
  std::vector<std::string> out;
  while (auto line = r.next()) out.push_back(*line);
  return out;
}

TEST(LineReader, SplitsAsTheRelayWrites) {
  using Lines = std::vector<std::string>;
  const struct {
    std::vector<std::string> chunks;
    Lines want;
  } cases[] = {
      {{"TARV-WAIT a\nTARV-CLAIMED\n"}, {"TARV-WAIT a", "TARV-CLAIMED"}},
      {{"TARV-WAIT a\r\nTARV-HOLD b\r\n"}, {"TARV-WAIT a", "TARV-HOLD b"}},
      {{"TARV-CLO", "SED reason=x", "\r", "\n"}, {"TARV-CLOSED reason=x"}},
      {{"last line without end"}, {"last line without end"}},
      {{"last\r"}, {"last"}},
      {{"a\rb\n"}, {"a\rb"}},
      {{"\n\r\n"}, {"", ""}},
      {{""}, {}},
  };
  for (const auto& c : cases) {
    tarvLineReader r;
    for (const auto& chunk : c.chunks) ASSERT_TRUE(r.feed(chunk));
    r.finish();
    EXPECT_EQ(drain(r), c.want) << c.chunks.front();
  }
}

TEST(LineReader, LimitIsOnTheBytesBeforeTheLineFeed) {
  tarvLineReader fits;
  ASSERT_TRUE(fits.feed(std::string(tarvLineReader::kMaxLine, 'a') + "\n"));
  EXPECT_EQ(drain(fits).at(0).size(), tarvLineReader::kMaxLine);

  tarvLineReader tooLong;
  ASSERT_TRUE(tooLong.feed("TARV-WAIT ok\n"));
  auto st = tooLong.feed(std::string(tarvLineReader::kMaxLine, 'a'));
  ASSERT_TRUE(st);  // may still end in time
  st = tooLong.feed("b");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), tarvLineTooLongError());
  // Lines before the long one are still handed out; nothing after it is read.
  EXPECT_EQ(drain(tooLong), std::vector<std::string>{"TARV-WAIT ok"});
  EXPECT_FALSE(tooLong.feed("\nTARV-CLAIMED\n"));
  tooLong.finish();
  EXPECT_TRUE(drain(tooLong).empty());
}

}  // namespace

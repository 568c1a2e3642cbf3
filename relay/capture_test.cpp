#include "relay/capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Capture, KeepsTheFirstPartAndNotesTheCutOnce) {
  const std::string note(tarvCapture::kCutNote);
  struct Case {
    std::vector<std::string> parts;
    std::string kept;
  };
  const Case cases[] = {
      {{}, ""},
      {{"ab", "cd"}, "abcd"},
      {{"abcdef"}, "abcdef"},               // exactly the limit
      {{"abcdefg"}, "abcdef" + note},       // over in one part
      {{"abcd", "efgh"}, "abcdef" + note},  // over across parts
      {{"abcdef", "g", "h"}, "abcdef" + note},
      {{"abcdef", ""}, "abcdef"},
      // The cut never splits a character: the note follows whole ones only.
      {{"abcdeж"}, "abcde" + note},
      {{"abcd", "ж", "ж"}, "abcdж" + note},
      {{"ab", "€€"}, "ab€" + note},
      {{"abc\xF0\x9F\x94\xAD"}, "abc" + note},
  };
  for (const Case& c : cases) {
    tarvCapture capture(6);
    for (const auto& p : c.parts) capture.append(p);
    EXPECT_EQ(capture.text(), c.kept) << testing::PrintToString(c.parts);
  }
}

TEST(Capture, AFloodStopsAtTheLimit) {
  tarvCapture capture;
  const std::string block(4096, 'x');
  for (int i = 0; i < 1000; ++i) capture.append(block);
  EXPECT_EQ(capture.text().size(), tarvCapture::kLimit + tarvCapture::kCutNote.size());
}

}  // namespace

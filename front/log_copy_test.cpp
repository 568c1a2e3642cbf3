#include "front/log_copy.h"

#include <gtest/gtest.h>

#include "base/technical_text.h"
#include "front/controls.h"
#include "front/testing/front_test_support.h"

namespace {

class LogTest : public tarvFrontTest {
 protected:
  void SetUp() override { open(); }
  [[nodiscard]] std::u16string logUnits() const { return sim->window(w->log)->text; }
};

TEST_F(LogTest, AppendEndsEachLineWithCrLf) {
  tarvAppendLogControl(*w, "Запуск ADB");
  tarvAppendLogControl(*w, "");
  tarvAppendLogControl(*w, "две\nстроки\x07");
  tarvAppendLogControl(*w, "\tотступ");
  EXPECT_EQ(text(w->log), "Запуск ADB\r\n\r\nдве\r\nстроки\r\n\tотступ\r\n");
}

TEST_F(LogTest, AppendGoesToTheEndWhateverIsSelected) {
  tarvAppendLogControl(*w, "a");
  sim->sendMessageW(w->log, kEmSetSel, 0, 1);  // the owner selected something
  tarvAppendLogControl(*w, "b");
  EXPECT_EQ(text(w->log), "a\r\nb\r\n");
}

TEST_F(LogTest, KeepsTheNewest200000Units) {
  std::string last;
  for (int i = 0; i < 100; ++i) {
    last = std::string(2990, static_cast<char>('a' + i % 26)) + "#" + std::to_string(i);
    tarvAppendLogControl(*w, last);
  }
  const std::u16string units = logUnits();
  EXPECT_EQ(units.size(), 200000u);
  const std::u16string tail = tarvUtf8To16(last + "\r\n");
  ASSERT_GE(units.size(), tail.size());
  EXPECT_EQ(units.substr(units.size() - tail.size()), tail);
  const auto* log = sim->window(w->log);
  EXPECT_EQ(log->selStart, units.size());  // the caret is back at the end
}

TEST_F(LogTest, OneLongLineLeavesTheRecentHistory) {
  for (int i = 0; i < 50; ++i) tarvAppendLogControl(*w, "строка " + std::to_string(i));
  const std::u16string before = logUnits();
  tarvAppendLogControl(*w, std::string(260000, 'x'));
  // A cut that would fall inside a surrogate pair goes before it.
  tarvAppendLogControl(*w, std::string(kTarvLogAppendUnits - 1, 'y') + "\xF0\x9F\x94\xADzz");
  const std::u16string units = logUnits();
  EXPECT_TRUE(units.starts_with(before));
  EXPECT_EQ(units.size(), before.size() + (kTarvLogAppendUnits + 3) + (kTarvLogAppendUnits + 2));
  EXPECT_TRUE(units.ends_with(u"yyy…\r\n"));
  const std::u16string longLine = std::u16string(kTarvLogAppendUnits, u'x') + u"…\r\n";
  EXPECT_EQ(units.substr(before.size(), longLine.size()), longLine);
}

TEST_F(LogTest, AFloodOfRefusedRequestsLeavesTheRecentHistoryToCopy) {
  for (int i = 0; i < 20; ++i) ui->println("Строка окна " + std::to_string(i));
  pump();
  // What the tunnel logs for megabytes of refused requests, and one huge raw text besides.
  const std::string request = "host:connect:\u2028" + std::string(65000, 'x');
  for (int i = 0; i < 200; ++i) {
    ui->println("Окно отклонило запрос инженера:\n" + tarvTechnicalLine(request));
    if (i % 50 == 0) pump();
  }
  ui->println(std::string(260000, 'y'));
  ui->println("Последняя строка");
  pump();
  tarvCopyLog(*w);
  ASSERT_TRUE(sim->clipboardText);
  const std::string copied = tarvUtf16To8(*sim->clipboardText);
  EXPECT_TRUE(copied.starts_with("Строка окна 0\r\nСтрока окна 1\r\n")) << copied.substr(0, 200);
  EXPECT_TRUE(copied.ends_with("y…\r\nПоследняя строка\r\n"));
  EXPECT_EQ(copied.find("\u2028"), std::string::npos);
}

TEST_F(LogTest, CopyPutsTheShownTextOnTheClipboard) {
  ui->println("Проверка компонентов");
  ui->println("Запуск ADB\nПрицел найден");
  pump();
  tarvCopyLog(*w);
  ASSERT_TRUE(sim->clipboardText);
  EXPECT_EQ(tarvUtf16To8(*sim->clipboardText),
            "Проверка компонентов\r\nЗапуск ADB\r\nПрицел найден\r\n");
  EXPECT_EQ(sim->liveGlobals(), 0);  // the clipboard owns it
  EXPECT_TRUE(sim->sleeps.empty());
}

TEST_F(LogTest, EmptyLogCopiesNothing) {
  sim->clipboardText = u"earlier";
  tarvCopyLog(*w);
  EXPECT_EQ(sim->clipboardText, u"earlier");
  EXPECT_EQ(sim->openClipboardCalls, 0);
}

TEST_F(LogTest, BusyClipboard) {
  struct Case {
    int busy;
    bool copied;
    std::size_t pauses;
  };
  for (const Case c : {Case{4, true, 4}, Case{5, false, 5}, Case{9, false, 5}}) {
    tarvAppendLogControl(*w, "x");
    sim->clipboardText.reset();
    sim->clipboardBusy = c.busy;
    sim->sleeps.clear();
    sim->openClipboardCalls = 0;
    tarvCopyLog(*w);
    EXPECT_EQ(sim->clipboardText.has_value(), c.copied) << c.busy;
    EXPECT_EQ(sim->openClipboardCalls, c.copied ? c.busy + 1 : 5);
    EXPECT_EQ(sim->sleeps, std::vector<std::uint32_t>(c.pauses, 20));
    EXPECT_EQ(sim->liveGlobals(), 0);  // freed when not handed over
  }
}

TEST_F(LogTest, MemoryFailuresCopyNothingAndLeakNothing) {
  tarvAppendLogControl(*w, "x");
  sim->failGlobalAlloc = true;
  tarvCopyLog(*w);
  sim->failGlobalAlloc = false;
  sim->failGlobalLock = true;
  tarvCopyLog(*w);
  sim->failGlobalLock = false;
  sim->failSetClipboardData = true;
  tarvCopyLog(*w);
  EXPECT_FALSE(sim->clipboardText);
  EXPECT_EQ(sim->liveGlobals(), 0);
}

TEST_F(LogTest, CopyButton) {
  tarvAppendLogControl(*w, "строка");
  EXPECT_TRUE(sim->click(w->copyBtn));
  EXPECT_EQ(sim->clipboardText, u"строка\r\n");
}

}  // namespace

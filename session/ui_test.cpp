#include "session/ui.h"

#include <gtest/gtest.h>

#include "base/manual_clock.h"
#include "base/testing/read_file.h"
#include "base/testing/temp_folder.h"
#include "platform/file.h"
#include "platform/local_time.h"
#include "session/testing/recording_view.h"

using namespace std::chrono_literals;

namespace {

class UiTest : public ::testing::Test {
 protected:
  UiTest() {
    auto opened = tarvOpenFile(logPath, "wb");
    if (opened) log = std::move(*opened);
    EXPECT_TRUE(log) << logPath;
    ui.tarvSetLog(log.get());
  }
  ~UiTest() override { ui.tarvSetLog(nullptr); }
  std::string stamp() { return tarvFormatLogTime(clock.now()) + " "; }
  std::string logText() {
    std::fflush(log.get());
    return tarv_test::readFile(logPath);
  }

  tarv_test::TempFolder folder{"tarv-ui-"};
  const std::filesystem::path logPath = folder.path() / "session.log";
  tarvFilePtr log;
  tarvManualClock clock;
  tarv_test::RecordingView view;
  tarvUI ui{&view, clock};
};

TEST_F(UiTest, LogLinesSplitAtLineFeedsAndKeepLoneCarriageReturns) {
  ui.println("");
  ui.println("a\r\nb\n");
  ui.println("  word \t");
  ui.println("x\ry");
  // A NUL inside a relay's text: the file keeps the line whole, as the view does.
  const std::string withNul("p\0q", 3);
  ui.println(withNul);
  const std::string s = stamp();
  EXPECT_EQ(logText(), s + "\n" + s + "a\n" + s + "b\n" + s + "\n" + s + "  word \t\n" + s +
                           "x\ry\n" + s + withNul + "\n");
  EXPECT_EQ(view.lines, (std::vector<std::string>{"", "a\r\nb\n", "  word \t", "x\ry", withNul}));
  EXPECT_EQ(ui.lastNonEmptyLine(), withNul);
}

TEST_F(UiTest, LogFileStopsAtItsCapAndCountsTheLinesItMissed) {
  const std::string line(1000, 'x');
  constexpr int kLines = 6000;  // about 6 MB: past the cap
  for (int i = 0; i < kLines / 2; ++i) ui.println(line + "\n" + line);
  ui.println("last");
  // The view and the last line still see everything.
  EXPECT_EQ(view.lines.size(), std::size_t(kLines / 2 + 1));
  EXPECT_EQ(ui.lastNonEmptyLine(), "last");
  ui.tarvSetLog(nullptr);

  const std::string text = tarv_test::readFile(logPath);
  EXPECT_LE(text.size(), tarvUI::kLogFileCap);
  const std::string s = stamp();
  std::size_t written = 0;
  for (std::size_t at = 0; (at = text.find(s + line + "\n", at)) != std::string::npos; ++at)
    ++written;
  EXPECT_GT(written, std::size_t(3000));
  const std::string capped = s + std::string(kTarvLogCappedText) + "\n";
  const std::string missed =
      s + std::string(kTarvLogMissedText) + std::to_string(kLines + 1 - written) + ".\n";
  EXPECT_EQ(text.substr(text.size() - capped.size() - missed.size()), capped + missed);

  // A new log starts with a full allowance.
  ui.tarvSetLog(log.get());
  ui.println("again");
  EXPECT_TRUE(logText().ends_with(missed + s + "again\n"));
}

TEST_F(UiTest, LastLineIsTrimmedAndEmptyTextLeavesIt) {
  ui.println("  word \t");
  ui.println("");
  ui.println("\n\n");
  EXPECT_EQ(ui.lastNonEmptyLine(), "word");
}

TEST_F(UiTest, StepWritesAnEmptyLineThenTheHeader) {
  ui.step("Сеанс");
  EXPECT_EQ(logText(), stamp() + "\n" + stamp() + "== Сеанс\n");
}

TEST_F(UiTest, WarningsStayUntilReplacedAndLogEveryLine) {
  ui.warn("first\nsecond");
  ui.setState("reconnecting", "busy");
  EXPECT_EQ(ui.status().Warning, "first\nsecond");
  EXPECT_EQ(ui.status().State, "busy");
  ui.warn("");
  EXPECT_EQ(ui.status().Warning, "");
  EXPECT_EQ(logText(), stamp() + "first\n" + stamp() + "second\n");
  EXPECT_EQ(view.lines.size(), 1u);
  EXPECT_EQ(view.statuses.size(), 3u);
}

TEST_F(UiTest, SessionAndFinishChangeOnlyTheirFields) {
  EXPECT_EQ(ui.status().Phase, "prepare");
  EXPECT_EQ(ui.status().State, "Подготовка…");
  ui.warn("w");
  ui.setSession("0042", clock.now() + 10min + 1s);
  auto s = ui.status();
  EXPECT_EQ(s.Phase, "waiting-claim");
  EXPECT_EQ(s.Session, "0042");
  EXPECT_EQ(s.Warning, "w");
  EXPECT_NE(s.State.find("(осталось 11 мин)"), std::string::npos);
  ui.finish("done", true);
  s = ui.status();
  EXPECT_EQ(s.Phase, "finished");
  EXPECT_EQ(s.State, "done");
  EXPECT_TRUE(s.Finished && s.Failed);
  EXPECT_EQ(s.Session, "0042");
}

TEST(UiTexts, ClaimMinutesRoundUpAndNeverGoNegative) {
  const tarvTime now = tarvTime(1000000s);
  for (auto [left, minutes] : {std::pair{59s, 1}, {120s, 2}, {121s, 3}, {0s, 0}, {-30s, 0}}) {
    const std::string text = tarvClaimStateText(now + left, now);
    EXPECT_EQ(text, "Ожидаю, пока инженер Tarvel примет сеанс. Срок — до " +
                        tarvFormatClock(now + left) + " (осталось " + std::to_string(minutes) +
                        " мин).");
  }
}

TEST(UiTexts, FixedTexts) {
  EXPECT_EQ(tarvWindowTitle(), "Tarvel — сервисное подключение к прицелу (версия 0.4.0)");
  EXPECT_EQ(
      tarvTermsText(),
      "Инженер Tarvel получит через интернет доступ к прицелу, подключённому к этому "
      "компьютеру по USB:\n"
      " - выполнять на прицеле команды и читать и записывать на нём файлы, включая ваши фото "
      "и видео;\n"
      " - пользоваться отдельной программой ADB, которую запустит это окно. Через неё можно "
      "обратиться\n"
      "   к другим устройствам Android на этом компьютере и в вашей сети и открыть на "
      "компьютере\n"
      "   сетевые переадресации для прицела. Окно не откроет доступ, пока видно другое "
      "устройство,\n"
      "   и примерно через 5 секунд остановит доступ и эту программу ADB, если оно появится.\n"
      "   Файлы самого компьютера инженеру недоступны.\n"
      "Доступ действует, пока открыто это окно, и не дольше срока сеанса (обычно 4 часа).\n"
      "Закрыть доступ можно в любой момент: нажмите «Закрыть» или закройте окно.\n"
      "Доступ откроется, только когда вы назовёте инженеру номер сеанса. Закройте окно, если "
      "не согласны.");
  const tarvTime t = tarvTime(2000000s);
  EXPECT_EQ(tarvAcceptedStateText("0427", t),
            "Инженер Tarvel принял сеанс 0427. Сеанс действует до " + tarvFormatDateTime(t) +
                " по времени этого компьютера.");
}

TEST(UiModel, WithoutLogOrViewStillTracksLines) {
  tarvManualClock clock;
  tarvUI ui(nullptr, clock);
  ui.println("only");
  ui.warn("warned");
  EXPECT_EQ(ui.lastNonEmptyLine(), "warned");
}

}  // namespace

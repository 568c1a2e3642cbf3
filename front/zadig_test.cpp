/*
 * Checks the preset's exact bytes and the save path from the dialog to the file, the log and the
 * warning. The dialog is simulated: a test sets its answer beforehand, and without an answer it
 * acts as cancelled. Files go into a temporary folder of the fixture.
 */
#include "front/zadig.h"

#include <gtest/gtest.h>

#include "base/testing/read_file.h"
#include "base/testing/temp_folder.h"
#include "front/testing/front_test_support.h"

namespace {

// Written out in full rather than taken from the code under test, so an unintended change to the
// stored preset fails the comparison.
const char kPreset[] =
    "# Zadig preset: WinUSB with the ADB interface GUID for Pelkar/Drovo (USB 18d1:d002).\r\n"
    "# Interface 2 follows the SDK gadget order uvc (2 interfaces) -> adb -> mtp\r\n"
    "# (Q-ZE SDK etc/init.d/S90usb). Confirm on the Windows stand before issuing:\r\n"
    "# a wrong MI moves WinUSB onto the camera or the Device disk.\r\n"
    "[device]\r\n"
    "  Description = \"Tarvel Pelkar/Drovo ADB Interface\"\r\n"
    "  VID = 0x18D1\r\n"
    "  PID = 0xD002\r\n"
    "  MI = 0x02\r\n"
    "  GUID = \"{F72FE0D4-CBCB-407d-8814-9ED673D0DD6B}\"\r\n";

TEST(ZadigPresetTest, ExactBytes) {
  const std::string content = tarvZadigPresetContent();
  EXPECT_EQ(content.size(), 463u);
  EXPECT_EQ(content, kPreset);
}

class ZadigTest : public tarvFrontTest {
 protected:
  void SetUp() override { open(); }
  void answer(const std::filesystem::path& path) {
    sim->saveDialogAnswer = tarvUtf8To16(tarvPathText(path));
  }
  [[nodiscard]] std::string lastLogLine() {
    // Log lines travel as queued events, so the window has to process its messages before the
    // control holds them.
    pump();
    std::string log = text(w->log);
    // Removes the last line's CR LF: "a\r\nb\r\n" becomes "a\r\nb", and what follows the last line
    // feed is "b".
    if (log.size() >= 2) log.resize(log.size() - 2);
    return log.substr(log.rfind('\n') == std::string::npos ? 0 : log.rfind('\n') + 1);
  }

  // Must stay before dir, which is bound to this object's path.
  tarv_test::TempFolder folder{"tarv-zadig-"};
  const std::filesystem::path& dir = folder.path();
};

TEST_F(ZadigTest, SavesThePresetAndSaysWhere) {
  const auto path = dir / "tarvel-pelkar-drovo-adb.cfg";
  answer(path);
  ASSERT_TRUE(sim->click(w->zadigBtn));
  EXPECT_EQ(tarv_test::readFile(path), kPreset);
  EXPECT_EQ(lastLogLine(), "Файл настроек Zadig сохранён: " + tarvPathText(path));

  ASSERT_EQ(sim->saveDialogCalls.size(), 1u);
  const auto& call = sim->saveDialogCalls[0];
  EXPECT_EQ(call.structSize, 152u);
  EXPECT_EQ(call.owner, w->hwnd);
  constexpr char16_t kFilter[] = u"Файл настроек Zadig (*.cfg)\0*.cfg\0Все файлы (*.*)\0*.*\0";
  // std::size counts the literal's own final NUL as well, which is the extra one that ends the
  // list.
  EXPECT_EQ(call.filter, std::u16string(kFilter, std::size(kFilter)));
  EXPECT_EQ(call.filterIndex, 1u);
  EXPECT_EQ(call.file, u"tarvel-pelkar-drovo-adb.cfg");
  EXPECT_EQ(call.maxFile, 1024u);
  EXPECT_EQ(call.title, u"Сохранить пресет Zadig");
  // 0x0800 for a path that must exist, 0x0008 for keeping the current directory and 0x0002 for the
  // overwrite prompt.
  EXPECT_EQ(call.flags, 0x080Au);
  EXPECT_EQ(call.defExt, u"cfg");
}

TEST_F(ZadigTest, ReplacesAnExistingFile) {
  const auto path = dir / "пресет.cfg";
  // Longer than the preset's 463 bytes, so old content would show at the end if the file were not
  // truncated.
  tarv_test::writeFile(path, std::string(2000, 'x'));
  answer(path);
  tarvSaveZadig(*w);
  EXPECT_EQ(tarv_test::readFile(path), kPreset);
}

TEST_F(ZadigTest, CancelWritesAndLogsNothing) {
  tarvSaveZadig(*w);
  pump();
  EXPECT_EQ(text(w->log), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(ZadigTest, WriteErrorShowsTheWarningAndLogsIt) {
  // The folder does not exist, so the failure comes from opening the file.
  answer(dir / "missing-folder" / "preset.cfg");
  tarvSaveZadig(*w);
  EXPECT_EQ(text(w->warning), kTarvZadigFailedText);
  EXPECT_EQ(lastLogLine(), kTarvZadigFailedText);
  EXPECT_EQ(ui->status().Warning, "");  // the model is not changed
}

}  // namespace

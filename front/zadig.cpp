/*
 * Builds the Zadig preset with uniform line ends and saves it where the user chooses.
 * tarvSaveZadig runs the dialog, passes the path to tarvWriteZadigPreset and reports the outcome
 * in the window; a cancelled dialog leaves no trace.
 */
#include "front/zadig.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/utf.h"
#include "front/controls.h"
#include "front/embedded.h"
#include "front/text.h"
#include "platform/file.h"

std::string tarvZadigPresetContent() {
  std::string lf;
  const std::string_view stored = tarvZadigPresetText();
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // Drops a CR only before an LF, so the second pass cannot double it: "a\r\nb\n" becomes
    // "a\nb\n", then "a\r\nb\r\n". A lone CR stays.
    if (stored[i] == '\r' && i + 1 < stored.size() && stored[i + 1] == '\n') continue;
    lf += stored[i];
  }
  std::string crlf;
  for (const char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

tarvStatus tarvWriteZadigPreset(const std::filesystem::path& path) {
  // Binary mode, because text mode on Windows would turn each CR LF into CR CR LF.
  auto file = tarvOpenFile(path, "wb");
  if (!file) return tarvFail(file.error());
  const std::string content = tarvZadigPresetContent();
  const bool written =
      std::fwrite(content.data(), 1, content.size(), file->get()) == content.size();
  // A failed close loses the data as surely as a failed write.
  const bool closed = std::fclose(file->release()) == 0;
  // Tested only after the close, so a short write closes the file too.
  if (!written || !closed) return tarvFail("write " + tarvPathText(path) + " failed");
  return {};
}

void tarvSaveZadig(tarvWindow& w) {
  if (w.hwnd == tarvHwnd::none) return;
  std::u16string filter = tarvUTF16Bytes("Файл настроек Zadig (*.cfg)") + tarvUTF16Bytes("*.cfg") +
                          tarvUTF16Bytes("Все файлы (*.*)") + tarvUTF16Bytes("*.*");
  // The filter is a list of NUL-ended pairs of description and pattern; one more NUL ends the
  // list.
  filter.push_back(u'\0');

  constexpr std::uint32_t kMaxFile = 1024;
  // Used both ways: the proposed name goes in, the chosen path comes back.
  std::vector<char16_t> file(kMaxFile, u'\0');
  const std::u16string proposed = tarvUtf8To16("tarvel-pelkar-drovo-adb.cfg");
  std::copy(proposed.begin(), proposed.end(), file.begin());
  const tarvWideText title = tarvUTF16(kTarvZadigCaption);

  tarvOpenFileNameW ofn;
  ofn.structSize = 152;
  ofn.hwndOwner = w.hwnd;
  ofn.filter = filter.c_str();
  ofn.filterIndex = 1;
  ofn.file = file.data();
  ofn.maxFile = kMaxFile;
  ofn.title = title.ptr();
  ofn.flags = kOfnOverwritePrompt | kOfnNoChangeDir | kOfnPathMustExist;
  ofn.defExt = u"cfg";
  if (!w.api.getSaveFileNameW(ofn)) return;

  // The search for the NUL is bounded by the buffer's size.
  std::size_t length = 0;
  while (length < file.size() && file[length] != u'\0') ++length;
  const std::string pathText = tarvUtf16To8(std::u16string_view(file.data(), length));

  if (!tarvWriteZadigPreset(tarvPath(pathText))) {
    tarvSetControlText(w.api, w.warning, kTarvZadigFailedText, false);
    if (w.ui) w.ui->println(kTarvZadigFailedText);
    return;
  }
  if (w.ui) w.ui->println("Файл настроек Zadig сохранён: " + pathText);
}

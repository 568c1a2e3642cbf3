#pragma once
// "Сохранить пресет Zadig": the preset that binds WinUSB to the scope's ADB interface, saved
// where the owner chooses. Window thread; blocks while the modal save dialog is open.

#include <filesystem>
#include <string>
#include <string_view>

#include "front/window.h"

// The button's caption, which is also the save dialog's title.
inline constexpr std::string_view kTarvZadigCaption = "Сохранить пресет Zadig";
inline constexpr const char* kTarvZadigFailedText =
    "Не удалось сохранить файл настроек Zadig. Сообщите инженеру.";

// The preset as written: every line ends with CR LF.
[[nodiscard]] std::string tarvZadigPresetContent();
// Writes the content, creating or replacing the file; an error for any failed write or close.
[[nodiscard]] tarvStatus tarvWriteZadigPreset(const std::filesystem::path& path);
// Asks for a path with the save dialog, writes the preset there and says so in the log.
void tarvSaveZadig(tarvWindow& w);

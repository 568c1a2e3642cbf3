#pragma once
// Text from outside the kit (the engineer's requests, the relay's output, error texts) made fit
// for the owner's log: whatever it holds, it cannot make a line that looks like the kit's own,
// and no line of it outgrows the window. Pure; any thread.

#include <cstddef>
#include <string>
#include <string_view>

// The longest technical line, in characters after escaping and before the cut note.
inline constexpr std::size_t kTarvTechnicalLineLimit = 300;
// The most lines one technical text shows; the rest are counted.
inline constexpr std::size_t kTarvTechnicalTextLines = 40;

// The text as one line: control characters (C0, DEL, C1 with NEL), the line and paragraph
// separators, bidirectional controls, zero-width characters, the byte-order mark and every byte
// of invalid UTF-8 are shown as \xNN (a byte) or \uNNNN (a character); cut after
// kTarvTechnicalLineLimit characters, with a note of the whole size.
[[nodiscard]] std::string tarvEscapeLine(std::string_view text);
// The technical line of the log: three blanks, then tarvEscapeLine.
[[nodiscard]] std::string tarvTechnicalLine(std::string_view text);
// Every line of the text (LF or CR LF ends one) as a technical line, joined by LF; after
// kTarvTechnicalTextLines lines, one line counts the rest.
[[nodiscard]] std::string tarvTechnicalText(std::string_view text);

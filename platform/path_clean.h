#pragma once
// Lexical path cleaning under Windows path rules. Pure; any thread.

#include <string>
#include <string_view>

// The shortest path that names what `path` names, by text alone: "/" becomes "\", repeated
// separators and "." elements go, each ".." removes the element before it (and is dropped at a
// root). The volume is kept: a drive (one character and ":", "C:"), a share ("\\host\share",
// whose root is written "\\host\share\"), or the device prefix "\\.\". A relative result whose
// first element would read as a drive is written ".\b:". Windows trims dots and spaces off the
// end of a last element with no separator after it: such an element keeps its separator, and
// one of dots and spaces alone goes. Paths Windows passes on as they stand ("\\?\", "\??\")
// come back unchanged, and one that starts like a share without naming one ("\\host") only has
// its separators turned. Empty gives "."; cleaning a clean path changes nothing.
[[nodiscard]] std::string tarvCleanWindowsPath(std::string_view path);

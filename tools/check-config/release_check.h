#pragma once
// The maker's check of a release configuration before the build seals it into the program.

#include <string>
#include <string_view>
#include <vector>

// Every problem of the configuration file's text, one line each, each starting with the name of
// its field ("platform_tools.sha256: ..."). Runs the kit's own decoding last, on the text the
// build would embed. A line never holds a key or a piece of one. Empty: ready for a release.
// Pure; any thread.
[[nodiscard]] std::vector<std::string> tarvCheckReleaseConfig(std::string_view fileText);

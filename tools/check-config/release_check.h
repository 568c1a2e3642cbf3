#pragma once
// The maker's check of a release configuration before the build seals it into the program.

#include <string>
#include <string_view>
#include <vector>

// What a release may point at. An owner's kit must reach the maker's relay and Google's download
// host over the internet; a test release (the stand-ins on this machine) may use loopback and
// private addresses and digests of zeros.
enum class tarvReleaseKind { Owner, Test };

// Every problem of the configuration file's text, one line each, each starting with the name of
// its field ("platform_tools.sha256: ..."). Runs the kit's own decoding last, on the text the
// build would embed. A line never holds a key or a piece of one. Empty: ready for a release.
// Pure; any thread.
[[nodiscard]] std::vector<std::string> tarvCheckReleaseConfig(
    std::string_view fileText, tarvReleaseKind kind = tarvReleaseKind::Owner);

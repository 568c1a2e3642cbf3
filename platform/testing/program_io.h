#pragma once
// What the tests' stand-in programs (the process tests' child, the fake adb) take from the system
// at start-up, the same way on every target.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// The program's arguments after its name, as UTF-8 (Windows: from the wide command line; argv
// holds them in the code page). From main's argc and argv; never blocks.
[[nodiscard]] std::vector<std::string> tarvProgramArguments(int argc, char** argv);

// Bytes written to the stream pass unchanged (Windows: no line feed turns into CR LF). Call at
// start-up, before anything is written; never blocks.
void tarvBinaryOutput(std::FILE* stream);

// The full path of the running program's executable. Never blocks; any thread.
[[nodiscard]] std::filesystem::path tarvProgramPath();

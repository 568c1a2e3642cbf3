#include "platform/testing/program_io.h"

std::vector<std::string> tarvProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void tarvBinaryOutput(std::FILE*) {}

std::filesystem::path tarvProgramPath() {
  return std::filesystem::read_symlink("/proc/self/exe");
}

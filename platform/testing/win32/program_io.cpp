#include "platform/testing/program_io.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "platform/win32/wide.h"

std::vector<std::string> tarvProgramArguments(int, char**) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.push_back(tarvNarrow(argv[i]));
  LocalFree(argv);
  return out;
}

void tarvBinaryOutput(std::FILE* stream) {
  _setmode(_fileno(stream), _O_BINARY);
}

std::filesystem::path tarvProgramPath() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return std::filesystem::path(buffer);
}

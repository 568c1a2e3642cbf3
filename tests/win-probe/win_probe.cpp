// A small Windows console program the window tests use to see and drive the kit's window as
// the owner would, without reading pixels:
//   win_probe list [CLASS]        JSON of every top-level window of the class (default the
//                                 kit's main window): title, process, rectangles, children with
//                                 their identifiers, classes, texts and enabled state, and
//                                 the client area's top-left corner on the screen (origin)
//   win_probe close HWND          posts WM_CLOSE, as the title-bar cross does
//   win_probe kill PID            ends a process that did not end by itself (clean-up only)
//   win_probe dpi N               sets the user's display scaling to N DPI (LogPixels) for the
//                                 programs started after it
//   win_probe screen              JSON of the primary monitor, its work area and the DPI
//   win_probe run [--unset NAME] [--set NAME=VALUE] [--pid-file PATH] -- PROGRAM [ARGS...]
//                                 starts PROGRAM with that environment, writes "pid N" to the
//                                 file (and to standard output), waits and exits with its exit
//                                 code
// Output is UTF-8.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string json(const std::wstring& text) {
  std::string out = "\"";
  for (const char c : utf8(text)) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void write(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

// WM_GETTEXT across processes: Windows copies standard controls' texts for us.
std::wstring textOf(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) {
    return L"";
  }
  std::vector<wchar_t> buffer(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                      SMTO_ABORTIFHUNG, 5000, &copied);
  return std::wstring(buffer.data(), copied);
}

std::wstring classOf(HWND hwnd) {
  wchar_t name[256] = L"";
  GetClassNameW(hwnd, name, 256);
  return name;
}

std::string rect(const RECT& r) {
  char text[96];
  std::snprintf(text, sizeof text, "[%ld, %ld, %ld, %ld]", r.left, r.top, r.right, r.bottom);
  return text;
}

struct Listing {
  std::wstring cls;
  std::string out;
  bool first = true;
  HWND parent = nullptr;
};

BOOL CALLBACK child(HWND hwnd, LPARAM param) {
  auto& l = *reinterpret_cast<Listing*>(param);
  if (GetParent(hwnd) != l.parent) return TRUE;  // direct children only
  RECT r{};
  GetWindowRect(hwnd, &r);
  MapWindowPoints(HWND_DESKTOP, l.parent, reinterpret_cast<POINT*>(&r), 2);
  l.out += l.first ? "\n    " : ",\n    ";
  l.first = false;
  l.out += "{\"id\": " + std::to_string(GetDlgCtrlID(hwnd)) +
           ", \"class\": " + json(classOf(hwnd)) + ", \"text\": " + json(textOf(hwnd)) +
           ", \"rect\": " + rect(r) +
           ", \"enabled\": " + (IsWindowEnabled(hwnd) ? "true" : "false") +
           ", \"visible\": " + (IsWindowVisible(hwnd) ? "true" : "false") + "}";
  return TRUE;
}

BOOL CALLBACK topLevel(HWND hwnd, LPARAM param) {
  auto& l = *reinterpret_cast<Listing*>(param);
  if (classOf(hwnd) != l.cls) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  RECT r{};
  RECT c{};
  GetWindowRect(hwnd, &r);
  GetClientRect(hwnd, &c);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  Listing children;
  children.parent = hwnd;
  EnumChildWindows(hwnd, child, reinterpret_cast<LPARAM>(&children));
  l.out += l.first ? "\n  " : ",\n  ";
  l.first = false;
  l.out += "{\"hwnd\": " + std::to_string(reinterpret_cast<std::uintptr_t>(hwnd)) +
           ", \"pid\": " + std::to_string(pid) + ", \"title\": " + json(textOf(hwnd)) +
           ", \"rect\": " + rect(r) + ", \"client\": " + rect(c) + ", \"origin\": [" +
           std::to_string(origin.x) + ", " + std::to_string(origin.y) + "]" +
           ", \"visible\": " + (IsWindowVisible(hwnd) ? "true" : "false") + ", \"children\": [" +
           children.out + "]}";
  return TRUE;
}

int list(const std::wstring& cls) {
  Listing l;
  l.cls = cls;
  EnumWindows(topLevel, reinterpret_cast<LPARAM>(&l));
  write("[" + l.out + "\n]\n");
  return 0;
}

int close(const wchar_t* hwndText) {
  const auto hwnd =
      reinterpret_cast<HWND>(static_cast<std::uintptr_t>(wcstoull(hwndText, nullptr, 10)));
  return PostMessageW(hwnd, WM_CLOSE, 0, 0) ? 0 : 1;
}

int kill(const wchar_t* pidText) {
  HANDLE p =
      OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(wcstoul(pidText, nullptr, 10)));
  if (!p) return 1;
  const BOOL done = TerminateProcess(p, 99);
  CloseHandle(p);
  return done ? 0 : 1;
}

int setDpi(const wchar_t* dpiText) {
  const DWORD dpi = wcstoul(dpiText, nullptr, 10);
  if (dpi < 48) return 2;
  // The user's setting, and the machine's font DPI that Wine falls back to.
  const struct {
    HKEY root;
    const wchar_t* path;
  } keys[] = {{HKEY_CURRENT_USER, L"Control Panel\\Desktop"},
              {HKEY_CURRENT_CONFIG, L"Software\\Fonts"}};
  for (const auto& k : keys) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(k.root, k.path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
      return 1;
    }
    const LONG set = RegSetValueExW(key, L"LogPixels", 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
    RegCloseKey(key);
    if (set != ERROR_SUCCESS) return 1;
  }
  return 0;
}

int screen() {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  const HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return 1;
  const HDC dc = GetDC(nullptr);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
  if (dc) ReleaseDC(nullptr, dc);
  // What a per-monitor aware window on the primary monitor is given.
  using ForWindow = UINT(WINAPI*)(HWND);
  const auto forWindow = reinterpret_cast<ForWindow>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT windowDpi = forWindow ? forWindow(GetDesktopWindow()) : 0;
  write("{\"monitor\": " + rect(info.rcMonitor) + ", \"work\": " + rect(info.rcWork) +
        ", \"dpi\": " + std::to_string(dpi) + ", \"window_dpi\": " + std::to_string(windowDpi) +
        "}\n");
  return 0;
}

// Real pixels, as the kit (per-monitor aware) sees them: an unaware probe would be given
// coordinates scaled down to 96 DPI.
void becomeDpiAware() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  const auto set = user32 ? reinterpret_cast<SetContext>(reinterpret_cast<void*>(
                                GetProcAddress(user32, "SetProcessDpiAwarenessContext")))
                          : nullptr;
  if (!set || !set(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-4)))) SetProcessDPIAware();
}

// A Windows command line that gives the program back exactly these arguments.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
    } else if (c == L'"') {
      out.append(slashes * 2 + 1, L'\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out += c;
  }
  out.append(slashes, L'\\');
  return out + L"\"";
}

int run(int argc, wchar_t** argv) {
  std::vector<std::wstring> unset;
  std::vector<std::wstring> set;
  std::wstring pidFile;
  int i = 2;
  for (; i < argc; ++i) {
    const std::wstring a = argv[i];
    if (a == L"--") {
      ++i;
      break;
    }
    if (a == L"--unset" && i + 1 < argc) {
      unset.push_back(argv[++i]);
    } else if (a == L"--set" && i + 1 < argc) {
      set.push_back(argv[++i]);
    } else if (a == L"--pid-file" && i + 1 < argc) {
      pidFile = argv[++i];
    } else {
      return 2;
    }
  }
  if (i >= argc) return 2;

  // The environment: ours, without the unset names and the ones set again.
  std::wstring block;
  wchar_t* env = GetEnvironmentStringsW();
  for (const wchar_t* p = env; *p; p += std::wcslen(p) + 1) {
    const std::wstring entry = p;
    const std::wstring name = entry.substr(0, entry.find(L'=', 1));
    bool drop = false;
    for (const auto& u : unset) drop |= _wcsicmp(u.c_str(), name.c_str()) == 0;
    for (const auto& s : set)
      drop |= _wcsicmp(s.substr(0, s.find(L'=')).c_str(), name.c_str()) == 0;
    if (!drop) block += entry + L'\0';
  }
  FreeEnvironmentStringsW(env);
  for (const auto& s : set) block += s + L'\0';
  block += L'\0';

  std::wstring commandLine;
  for (int k = i; k < argc; ++k) commandLine += (k > i ? L" " : L"") + quoted(argv[k]);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[i], commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &si, &pi)) {
    write("error " + std::to_string(GetLastError()) + "\n");
    return 3;
  }
  CloseHandle(pi.hThread);
  const std::string pidLine = "pid " + std::to_string(pi.dwProcessId) + "\n";
  write(pidLine);
  if (!pidFile.empty()) {
    // Written whole under another name, then renamed: a reader never sees half a line.
    const std::wstring partial = pidFile + L".part";
    HANDLE f = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(f, pidLine.data(), static_cast<DWORD>(pidLine.size()), &written, nullptr);
      CloseHandle(f);
      MoveFileExW(partial.c_str(), pidFile.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 3;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  becomeDpiAware();
  const std::wstring command = argv[1];
  if (command == L"list") return list(argc > 2 ? argv[2] : L"TarvelServiceKitWindow");
  if (command == L"close" && argc == 3) return close(argv[2]);
  if (command == L"kill" && argc == 3) return kill(argv[2]);
  if (command == L"run") return run(argc, argv);
  if (command == L"dpi" && argc == 3) return setDpi(argv[2]);
  if (command == L"screen") return screen();
  return 2;
}

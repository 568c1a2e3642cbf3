#include "platform/process.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/command_line.h"
#include "platform/file.h"
#include "platform/win32/kernel_handle.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace {

using Handle = tarvKernelHandle;

DWORD milliseconds(tarvDuration d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  if (ms <= 0) return 0;
  return ms >= LONGLONG(INFINITE) ? INFINITE - 1 : DWORD(ms);
}

// The exit status of a process that has ended.
int exitStatus(HANDLE process) {
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return 255;
  return int(code);
}

}  // namespace

struct tarvProcess::Impl {
  Handle process;
  DWORD pid = 0;
  Handle capture;  // a delete-on-close temporary file holding the captured output
};

tarvProcess::tarvProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
tarvProcess::~tarvProcess() = default;

int tarvProcess::pid() const {
  return int(impl_->pid);
}

tarvKillResult tarvProcess::kill() {
  if (WaitForSingleObject(impl_->process.get(), 0) == WAIT_OBJECT_0)
    return tarvKillResult::finished;
  if (TerminateProcess(impl_->process.get(), 1)) return tarvKillResult::delivered;
  // Windows refuses to terminate a process that ended meanwhile.
  if (WaitForSingleObject(impl_->process.get(), 0) == WAIT_OBJECT_0)
    return tarvKillResult::finished;
  return tarvKillResult::failed;
}

std::optional<int> tarvProcess::wait(tarvDuration limit) {
  if (WaitForSingleObject(impl_->process.get(), milliseconds(limit)) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  return exitStatus(impl_->process.get());
}

int tarvProcess::wait() {
  WaitForSingleObject(impl_->process.get(), INFINITE);
  return exitStatus(impl_->process.get());
}

std::string tarvProcess::output() const {
  std::string out;
  if (!impl_->capture.get()) return out;
  char buf[8192];
  ULONGLONG at = 0;
  for (;;) {
    OVERLAPPED where{};
    where.Offset = DWORD(at & 0xFFFFFFFFu);
    where.OffsetHigh = DWORD(at >> 32);
    DWORD n = 0;
    if (!ReadFile(impl_->capture.get(), buf, sizeof buf, &n, &where) || n == 0) break;
    out.append(buf, n);
    at += n;
  }
  return out;
}

namespace {

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  return sa;
}

tarvResult<Handle> nullDevice(bool write) {
  SECURITY_ATTRIBUTES sa = inheritable();
  Handle h(tarvOrNullHandle(CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                                        nullptr)));
  if (!h) return tarvFail(tarvWinError("open NUL", GetLastError()));
  return h;
}

tarvResult<Handle> inheritableCopy(HANDLE source) {
  HANDLE dup = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &dup, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return tarvFail(tarvWinError("DuplicateHandle", GetLastError()));
  }
  return Handle(dup);
}

tarvResult<Handle> inheritableCopy(std::FILE* file) {
  std::fflush(file);
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (h == INVALID_HANDLE_VALUE) return tarvFail("redirect file has no handle");
  return inheritableCopy(h);
}

// A delete-on-close file under a fresh name in `folder`: CREATE_NEW never opens a file someone
// left there, and no counter of names runs out as GetTempFileNameW's does.
tarvResult<Handle> temporaryFile(const std::filesystem::path& folder) {
  std::wstring dir = folder.wstring();
  if (dir.empty()) {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return tarvFail(tarvWinError("GetTempPathW", GetLastError()));
    dir = temp;
  }
  if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0;; ++attempt) {
    LARGE_INTEGER tick;
    QueryPerformanceCounter(&tick);
    const std::wstring name = dir + L"trv-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++) + L"-" +
                              std::to_wstring(tick.QuadPart & 0xFFFFFF) + L".tmp";
    Handle h(tarvOrNullHandle(
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr)));
    if (h) return h;
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS || attempt == 100) {
      return tarvFail(tarvWinError("create temporary file", code));
    }
  }
}

// Owner of a process attribute list naming the only handles the child inherits.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return;
    }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~HandleList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

tarvError startError(const tarvProcessLaunch& launch, const tarvError& cause) {
  return tarvError("cannot start " + tarvPathText(launch.program) + ": " + cause.message());
}

}  // namespace

tarvResult<std::shared_ptr<tarvProcess>> tarvStartProcess(const tarvProcessLaunch& launch) {
  auto line = tarvWindowsCommandLine(tarvPathText(launch.program), launch.args);
  if (!line) return tarvFail(startError(launch, line.error()));
  std::wstring commandLine = tarvWide(*line);

  std::wstring block;
  for (const auto& entry : launch.env) {
    if (entry.empty() || entry.find('\0') != std::string::npos) {
      return tarvFail(startError(launch, tarvError("invalid environment entry")));
    }
    block += tarvWide(entry);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';

  auto impl = std::make_unique<tarvProcess::Impl>();
  auto in = nullDevice(false);
  if (!in) return tarvFail(startError(launch, in.error()));
  if (launch.captureStdout && !launch.stdoutFile) {
    auto tmp = temporaryFile(launch.captureDir);
    if (!tmp) return tarvFail(startError(launch, tmp.error()));
    impl->capture = std::move(*tmp);
  }
  auto route = [&](std::FILE* file, bool capture) -> tarvResult<Handle> {
    if (file) return inheritableCopy(file);
    if (capture) return inheritableCopy(impl->capture.get());
    return nullDevice(true);
  };
  auto out = route(launch.stdoutFile, launch.captureStdout);
  if (!out) return tarvFail(startError(launch, out.error()));
  auto err = route(launch.stderrFile, false);
  if (!err) return tarvFail(startError(launch, err.error()));

  HandleList inherit({in->get(), out->get(), err->get()});
  if (!inherit.get())
    return tarvFail(startError(launch, tarvWinError("handle list", GetLastError())));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in->get();
  si.StartupInfo.hStdOutput = out->get();
  si.StartupInfo.hStdError = err->get();
  si.lpAttributeList = inherit.get();

  const std::wstring program = launch.program.wstring();
  PROCESS_INFORMATION pi{};
  // No console at all rather than a hidden one: a console costs a console host process per
  // child, and Wine leaves that host running when the child is ended while it starts.
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                      block.data(), nullptr, &si.StartupInfo, &pi)) {
    return tarvFail(startError(launch, tarvWinError("CreateProcessW", GetLastError())));
  }
  const Handle thread(pi.hThread);  // the child's first thread: closed, not needed
  impl->process.reset(pi.hProcess);
  impl->pid = pi.dwProcessId;
  return std::make_shared<tarvProcess>(std::move(impl));
}

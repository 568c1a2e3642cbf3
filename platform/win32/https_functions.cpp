#include "platform/win32/https_functions.h"

#include <string>

#include "platform/win32/system_dll.h"
#include "platform/win32/win_error.h"

namespace {

constexpr const wchar_t* kWinHttp = L"winhttp.dll";

// WinHTTP's own codes, for systems whose winhttp.dll carries no message table (Wine).
const char* winHttpFallback(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "The server name or address could not be resolved";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "The operation was canceled";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "The connection with the server was terminated abnormally";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server response could not be parsed";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "The redirection failed";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "A security error occurred";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "An error occurred in the secure channel support";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "The certificate was issued by an untrusted authority";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "The certificate's name does not match the server";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "The certificate has expired or is not yet valid";
    default:
      return nullptr;
  }
}

template <class Fn>
void load(tarvStatus& status, Fn& slot, const wchar_t* dll, const char* name) {
  if (!status) return;
  auto fn = tarvSystemFunction<Fn>(dll, name);
  if (!fn) {
    status = tarvFail(fn.error());
    return;
  }
  slot = *fn;
}

tarvResult<tarvHttpsFunctions> loadAll() {
  tarvHttpsFunctions f;
  tarvStatus ok;
  // WinHTTP loads crypt32.dll on demand, for the server's certificate, by its bare name; Wine's
  // delay load then looks in the program's folder first, and a crypt32.dll planted there would
  // run. Loaded from System32 beforehand, the module of that name is already in the process.
  if (auto crypt = tarvSystemProc(L"crypt32.dll", "CertFreeCertificateContext"); !crypt) {
    return tarvFail(crypt.error());
  }
  const wchar_t* http = L"winhttp.dll";
  load(ok, f.WinHttpOpen, http, "WinHttpOpen");
  load(ok, f.WinHttpCloseHandle, http, "WinHttpCloseHandle");
  load(ok, f.WinHttpSetTimeouts, http, "WinHttpSetTimeouts");
  load(ok, f.WinHttpConnect, http, "WinHttpConnect");
  load(ok, f.WinHttpOpenRequest, http, "WinHttpOpenRequest");
  load(ok, f.WinHttpSendRequest, http, "WinHttpSendRequest");
  load(ok, f.WinHttpReceiveResponse, http, "WinHttpReceiveResponse");
  load(ok, f.WinHttpQueryHeaders, http, "WinHttpQueryHeaders");
  load(ok, f.WinHttpReadData, http, "WinHttpReadData");
  load(ok, f.WinHttpCrackUrl, http, "WinHttpCrackUrl");
  if (!ok) return tarvFail(ok.error());
  return f;
}

}  // namespace

const tarvResult<tarvHttpsFunctions>& tarvLoadHttpsFunctions() {
  static const tarvResult<tarvHttpsFunctions> functions = loadAll();
  return functions;
}

tarvError tarvWinHttpError(std::string_view what, DWORD code) {
  std::string text = tarvWinErrorText(code, kWinHttp);
  if (text.rfind("Windows error ", 0) == 0) {
    if (const char* known = winHttpFallback(code)) text = known;
  }
  // WinHTTP's time-outs are set to the caller's limit: whichever fires first, it is that limit.
  const bool timedOut = code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT;
  return tarvError(std::string(what) + ": " + text,
                   timedOut ? tarvErrorKind::deadline : tarvErrorKind::other);
}

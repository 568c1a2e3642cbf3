#include "platform/win32/https_functions.h"

#include "platform/win32/system_dll.h"

namespace {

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

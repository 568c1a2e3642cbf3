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
  const wchar_t* http = L"winhttp.dll";
  load(ok, f.WinHttpOpen, http, "WinHttpOpen");
  load(ok, f.WinHttpCloseHandle, http, "WinHttpCloseHandle");
  load(ok, f.WinHttpSetTimeouts, http, "WinHttpSetTimeouts");
  load(ok, f.WinHttpConnect, http, "WinHttpConnect");
  load(ok, f.WinHttpOpenRequest, http, "WinHttpOpenRequest");
  load(ok, f.WinHttpSetOption, http, "WinHttpSetOption");
  load(ok, f.WinHttpQueryOption, http, "WinHttpQueryOption");
  load(ok, f.WinHttpSendRequest, http, "WinHttpSendRequest");
  load(ok, f.WinHttpReceiveResponse, http, "WinHttpReceiveResponse");
  load(ok, f.WinHttpQueryHeaders, http, "WinHttpQueryHeaders");
  load(ok, f.WinHttpReadData, http, "WinHttpReadData");
  load(ok, f.WinHttpCrackUrl, http, "WinHttpCrackUrl");
  const wchar_t* crypt = L"crypt32.dll";
  load(ok, f.CryptStringToBinaryA, crypt, "CryptStringToBinaryA");
  load(ok, f.CertCreateCertificateContext, crypt, "CertCreateCertificateContext");
  load(ok, f.CertFreeCertificateContext, crypt, "CertFreeCertificateContext");
  load(ok, f.CertOpenStore, crypt, "CertOpenStore");
  load(ok, f.CertCloseStore, crypt, "CertCloseStore");
  load(ok, f.CertAddCertificateContextToStore, crypt, "CertAddCertificateContextToStore");
  load(ok, f.CertEnumCertificatesInStore, crypt, "CertEnumCertificatesInStore");
  load(ok, f.CertGetCertificateChain, crypt, "CertGetCertificateChain");
  load(ok, f.CertFreeCertificateChain, crypt, "CertFreeCertificateChain");
  load(ok, f.CertCompareCertificate, crypt, "CertCompareCertificate");
  load(ok, f.CertVerifyCertificateChainPolicy, crypt, "CertVerifyCertificateChainPolicy");
  if (!ok) return tarvFail(ok.error());
  return f;
}

}  // namespace

const tarvResult<tarvHttpsFunctions>& tarvLoadHttpsFunctions() {
  static const tarvResult<tarvHttpsFunctions> functions = loadAll();
  return functions;
}

#pragma once
// The WinHTTP and CryptoAPI functions the HTTPS download calls. Neither DLL is a Known DLL, so
// both are loaded from System32 (system_dll.h) (Windows backends only).

#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include "base/error.h"

// Plain addresses, valid for the life of the process; any thread.
struct tarvHttpsFunctions {
  decltype(&::WinHttpOpen) WinHttpOpen = nullptr;
  decltype(&::WinHttpCloseHandle) WinHttpCloseHandle = nullptr;
  decltype(&::WinHttpSetTimeouts) WinHttpSetTimeouts = nullptr;
  decltype(&::WinHttpConnect) WinHttpConnect = nullptr;
  decltype(&::WinHttpOpenRequest) WinHttpOpenRequest = nullptr;
  decltype(&::WinHttpSetOption) WinHttpSetOption = nullptr;
  decltype(&::WinHttpQueryOption) WinHttpQueryOption = nullptr;
  decltype(&::WinHttpSendRequest) WinHttpSendRequest = nullptr;
  decltype(&::WinHttpReceiveResponse) WinHttpReceiveResponse = nullptr;
  decltype(&::WinHttpQueryHeaders) WinHttpQueryHeaders = nullptr;
  decltype(&::WinHttpReadData) WinHttpReadData = nullptr;
  decltype(&::WinHttpCrackUrl) WinHttpCrackUrl = nullptr;

  decltype(&::CryptStringToBinaryA) CryptStringToBinaryA = nullptr;
  decltype(&::CertCreateCertificateContext) CertCreateCertificateContext = nullptr;
  decltype(&::CertFreeCertificateContext) CertFreeCertificateContext = nullptr;
  decltype(&::CertOpenStore) CertOpenStore = nullptr;
  decltype(&::CertCloseStore) CertCloseStore = nullptr;
  decltype(&::CertAddCertificateContextToStore) CertAddCertificateContextToStore = nullptr;
  decltype(&::CertEnumCertificatesInStore) CertEnumCertificatesInStore = nullptr;
  decltype(&::CertGetCertificateChain) CertGetCertificateChain = nullptr;
  decltype(&::CertFreeCertificateChain) CertFreeCertificateChain = nullptr;
  decltype(&::CertCompareCertificate) CertCompareCertificate = nullptr;
  decltype(&::CertVerifyCertificateChainPolicy) CertVerifyCertificateChainPolicy = nullptr;
};

// All of them, looked up on the first call; the same answer ever after. Fails naming the first
// one missing. Blocks only in the system loader; any thread.
[[nodiscard]] const tarvResult<tarvHttpsFunctions>& tarvLoadHttpsFunctions();

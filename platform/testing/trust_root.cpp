// tarv_trust_root add|remove PEM
//   Puts a test's throw-away certificate authority in the current user's root store of the
//   Wine prefix, or takes that one certificate out again; others in the store stay, so tests
//   sharing the prefix each trust their own. Exit 0 on success, 1 on a failure, 2 on bad usage.
// The program itself trusts only the system's roots; this is how a test becomes one of them.
// The machine's store is no use here: Wine rebuilds it from the host's certificates.

#include <windows.h>

#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/unique_handle.h"

namespace {

struct StoreTraits {
  using type = HCERTSTORE;
  static constexpr type invalid = nullptr;
  static void close(type store) { CertCloseStore(store, 0); }
};

bool derOf(const std::filesystem::path& pemFile, std::vector<BYTE>& der) {
  std::ifstream in(pemFile, std::ios::binary);
  if (!in) return false;
  const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return false;
  }
  der.resize(size);
  return CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              der.data(), &size, nullptr, nullptr) != FALSE;
}

int trust(const std::wstring& how, const std::filesystem::path& pemFile) {
  std::vector<BYTE> der;
  if (!derOf(pemFile, der)) {
    std::fprintf(stderr, "tarv_trust_root: no certificate in the file\n");
    return 1;
  }
  // The registry store itself: through the system store's collection an addition is written,
  // but a deletion never is.
  const tarvUniqueHandle<StoreTraits> store(CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                                                          CERT_SYSTEM_STORE_CURRENT_USER, L"Root"));
  if (!store) {
    std::fprintf(stderr, "tarv_trust_root: open the root store: error %lu\n", GetLastError());
    return 1;
  }
  const auto size = static_cast<DWORD>(der.size());
  if (how == L"add") {
    if (!CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size,
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
      std::fprintf(stderr, "tarv_trust_root: add: error %lu\n", GetLastError());
      return 1;
    }
    return 0;
  }
  // Found by its encoded bytes. Deleting frees the store's copy, so the walk ends there.
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store.get(), cert)) != nullptr) {
    if (cert->cbCertEncoded == size && std::equal(der.begin(), der.end(), cert->pbCertEncoded)) {
      if (!CertDeleteCertificateFromStore(cert)) {
        std::fprintf(stderr, "tarv_trust_root: remove: error %lu\n", GetLastError());
        return 1;
      }
      return 0;
    }
  }
  return 0;  // not there: nothing to take out
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || (std::wstring(argv[1]) != L"add" && std::wstring(argv[1]) != L"remove")) {
    std::fprintf(stderr, "usage: tarv_trust_root add|remove PEM\n");
    return 2;
  }
  return trust(argv[1], std::filesystem::path(argv[2]));
}

// One implementation per platform; see system_trust_store.hpp.
#include "utils/system_trust_store.hpp"

#include "utils/ssl_context.hpp"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
// In this order, and before OpenSSL, whose headers undo the names that wincrypt.h shares with it.
#include <winsock2.h>

#include <windows.h>

#include <wincrypt.h>
#elif defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#endif

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qor::utils {
namespace {

[[maybe_unused]] void add_der_certificate(X509_STORE* store, const unsigned char* der, long length) {
  X509* certificate = d2i_X509(nullptr, &der, length);
  if (!certificate) return;
  X509_STORE_add_cert(store, certificate);  // one already there is refused harmlessly
  X509_free(certificate);
}

#if defined(_WIN32)

// Whether the certificate's enhanced key usage allows server authentication (no usage at all
// allows every use).
bool trusted_for_servers(PCCERT_CONTEXT certificate) {
  DWORD size = 0;
  if (!CertGetEnhancedKeyUsage(certificate, 0, nullptr, &size)) return false;
  std::vector<BYTE> buffer(size);
  auto* usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(buffer.data());
  if (!CertGetEnhancedKeyUsage(certificate, 0, usage, &size)) return false;
  if (usage->cUsageIdentifier == 0) return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0) return true;
  }
  return false;
}

#elif defined(__APPLE__)

template <class Ref>
struct CfReleased {
  Ref ref = nullptr;
  ~CfReleased() {
    if (ref) CFRelease(ref);
  }
};

void add_keychain_certificate(X509_STORE* store, SecCertificateRef certificate) {
  const CfReleased<CFDataRef> der{SecCertificateCopyData(certificate)};
  if (der.ref) add_der_certificate(store, CFDataGetBytePtr(der.ref), static_cast<long>(CFDataGetLength(der.ref)));
}

SecCertificateRef certificate_at(CFArrayRef certificates, CFIndex index) {
  return static_cast<SecCertificateRef>(const_cast<void*>(CFArrayGetValueAtIndex(certificates, index)));
}

// Whether the domain's trust settings make the certificate a root: no settings at all mean
// "always trust"; otherwise the first setting with a decisive result counts.
bool trusted_as_root(SecCertificateRef certificate, SecTrustSettingsDomain domain) {
  CfReleased<CFArrayRef> settings;
  if (SecTrustSettingsCopyTrustSettings(certificate, domain, &settings.ref) != errSecSuccess || !settings.ref) {
    return false;
  }
  const CFIndex count = CFArrayGetCount(settings.ref);
  if (count == 0) return true;
  for (CFIndex i = 0; i < count; ++i) {
    const auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(settings.ref, i));
    std::uint32_t result = kSecTrustSettingsResultTrustRoot;  // the result when none is given
    if (const void* number = CFDictionaryGetValue(entry, kSecTrustSettingsResult)) {
      CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberSInt32Type, &result);
    }
    if (result == kSecTrustSettingsResultTrustRoot || result == kSecTrustSettingsResultTrustAsRoot) return true;
    if (result == kSecTrustSettingsResultDeny) return false;
  }
  return false;
}

#endif

}  // namespace

#if defined(_WIN32)

void add_system_trust_anchors(X509_STORE* store) {
  // The current user's view of the root store: the machine's roots, those of group policy and
  // the user's own.
  const HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
  if (!roots) {
    throw SslError("cannot open the Windows certificate store (error " + std::to_string(GetLastError()) + ")");
  }
  for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(roots, nullptr); certificate;
       certificate = CertEnumCertificatesInStore(roots, certificate)) {
    if (!trusted_for_servers(certificate)) continue;
    add_der_certificate(store, certificate->pbCertEncoded, static_cast<long>(certificate->cbCertEncoded));
  }
  CertCloseStore(roots, 0);
  ERR_clear_error();
}

#elif defined(__APPLE__)

void add_system_trust_anchors(X509_STORE* store) {
  CfReleased<CFArrayRef> anchors;
  if (SecTrustCopyAnchorCertificates(&anchors.ref) != errSecSuccess || !anchors.ref) {
    throw SslError("cannot read the trusted roots of the keychain");
  }
  for (CFIndex i = 0; i < CFArrayGetCount(anchors.ref); ++i) {
    add_keychain_certificate(store, certificate_at(anchors.ref, i));
  }
  // Roots that an administrator or the user marked as trusted (a company's own authority).
  for (const SecTrustSettingsDomain domain : {kSecTrustSettingsDomainAdmin, kSecTrustSettingsDomainUser}) {
    CfReleased<CFArrayRef> certificates;
    if (SecTrustSettingsCopyCertificates(domain, &certificates.ref) != errSecSuccess || !certificates.ref) continue;
    for (CFIndex i = 0; i < CFArrayGetCount(certificates.ref); ++i) {
      const SecCertificateRef certificate = certificate_at(certificates.ref, i);
      if (trusted_as_root(certificate, domain)) add_keychain_certificate(store, certificate);
    }
  }
  ERR_clear_error();
}

#else

void add_system_trust_anchors(X509_STORE*) {
}

#endif

}  // namespace qor::utils

#pragma once
// The operating system's trust store for contexts without authorities of their own. On Linux
// OpenSSL's default paths and libcurl's bundle are the distribution's CA set; on Windows and
// macOS they are not, so there the store's roots are added (the certificate store's roots on
// Windows, the keychain's on macOS) and libcurl is told to use the native store.

struct x509_store_st;  // OpenSSL's X509_STORE

namespace qor::utils {

inline constexpr bool SYSTEM_TRUST_STORE_IS_SEPARATE =
#if defined(_WIN32) || defined(__APPLE__)
    true;
#else
    false;
#endif

// Adds the roots that the system trusts for servers to the store; certificates OpenSSL cannot
// read are skipped. Throws SslError when the system's store cannot be read. Does nothing where
// SYSTEM_TRUST_STORE_IS_SEPARATE is false.
void add_system_trust_anchors(x509_store_st* store);

}  // namespace qor::utils

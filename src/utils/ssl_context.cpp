/*
 * Holds TLS client settings and applies them either to a libcurl handle or to an OpenSSL context
 * and then to each connection made from it. Both routes pick the trust anchors in the same order:
 * PEM text, then a CA file, then the system's store. PEM text is parsed once, in the constructor,
 * so bad text fails there, while a CA file is not opened until the settings are used. The
 * configure methods only read the members, which lets threads share one object.
 */
#include "utils/ssl_context.hpp"

#include "base/text.hpp"
#include "utils/system_trust_store.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <vector>

namespace qor::utils {
namespace {

// The queued OpenSSL errors as one text, oldest first; the queue is emptied.
std::string take_openssl_errors(std::string_view fallback) {
  std::string text;
  char buffer[256];
  while (const unsigned long code = ERR_get_error()) {
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? std::string(fallback) : text;
}

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

}  // namespace

// The parsed form of the PEM text, for OpenSSL contexts; libcurl gets the text itself. Defined
// here so that the header needs no OpenSSL types.
struct SslContext::Authorities {
  std::vector<X509Ptr> certificates;
};

std::string normalize_pem_text(std::string_view text) {
  return text::replace_all(text, "\\n", "\n");
}

SslContext::SslContext(bool verify, std::optional<std::string> ca_pem) : verify_(verify) {
  // An empty text counts as none, so the system's store applies instead of an error.
  if (!ca_pem || ca_pem->empty()) return;
  auto authorities = std::make_shared<Authorities>();
  const std::string pem = normalize_pem_text(*ca_pem);
  // OpenSSL's error queue belongs to the thread; an entry left by earlier work would mislead the
  // check of the last error below.
  ERR_clear_error();
  // The BIO reads pem in place without copying it, so pem has to outlive it.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw SslError(take_openssl_errors("cannot read the certificate text"));
  for (;;) {
    X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (certificate) {
      authorities->certificates.push_back(std::move(certificate));
      continue;
    }
    const unsigned long last = ERR_peek_last_error();
    // The reader reports "no start line" both at the normal end of the text and when it held no
    // certificate at all; the number collected so far tells the two apart. Any other error, such
    // as a damaged block after good ones, rejects the whole text.
    if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
      if (!authorities->certificates.empty()) {
        ERR_clear_error();  // the end of the text after at least one certificate
        break;
      }
      ERR_clear_error();
      // Puts a more telling error in the queue, which the throw below turns into the message.
      ERR_raise(ERR_LIB_X509, X509_R_NO_CERTIFICATE_OR_CRL_FOUND);
    }
    throw SslError(take_openssl_errors("the certificate text is not valid PEM"));
  }
  ca_pem_ = pem;
  authorities_ = std::move(authorities);
}

std::shared_ptr<const SslContext> SslContext::from_ca_file(std::string path, bool verify) {
  // Made non-const so that ca_file_ can still be set; callers only get it as const.
  auto context = std::make_shared<SslContext>(verify, std::nullopt);
  context->ca_file_ = std::move(path);
  return context;
}

void SslContext::configure(CURL* handle) const {
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, verify_ ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, verify_ ? 2L : 0L);
  if (ca_pem_) {
    // With CURL_BLOB_COPY libcurl keeps its own copy, so the handle does not depend on this
    // object's lifetime.
    curl_blob blob{const_cast<char*>(ca_pem_->data()), ca_pem_->size(), CURL_BLOB_COPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);  // replaces the default bundle
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);     // and the default folder
  } else if (ca_file_) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file_->c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  } else if constexpr (SYSTEM_TRUST_STORE_IS_SEPARATE) {
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  }
}

void SslContext::configure(ssl_ctx_st* context) const {
  ERR_clear_error();
  if (authorities_) {
    X509_STORE* store = X509_STORE_new();
    if (!store) throw SslError(take_openssl_errors("cannot make a certificate store"));
    // Adding a certificate takes a reference of its own, so authorities_ stays valid for the next
    // context. Until the context takes the store over, a failure has to free it here.
    for (const auto& certificate : authorities_->certificates) {
      if (X509_STORE_add_cert(store, certificate.get()) != 1) {
        X509_STORE_free(store);
        throw SslError(take_openssl_errors("cannot add a certificate to the store"));
      }
    }
    SSL_CTX_set_cert_store(context, store);  // the context takes the store over
  } else if (ca_file_) {
    if (SSL_CTX_load_verify_locations(context, ca_file_->c_str(), nullptr) != 1)
      throw SslError(take_openssl_errors("cannot load the CA file"));
  } else {
    if (SSL_CTX_set_default_verify_paths(context) != 1) {
      throw SslError(take_openssl_errors("cannot load the system trust store"));
    }
    // Adds to the store the context already owns, on top of OpenSSL's default paths.
    add_system_trust_anchors(SSL_CTX_get_cert_store(context));
  }
  SSL_CTX_set_verify(context, verify_ ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
}

void SslContext::configure_connection(ssl_st* connection, const std::string& host) const {
  ERR_clear_error();
  // SNI carries host names only, never addresses.
  const bool is_address = [&] {
    // Parsing succeeds only for an IPv4 or IPv6 address, without brackets; a host name yields
    // null, which the free call accepts.
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
    const bool parsed = address != nullptr;
    ASN1_OCTET_STRING_free(address);
    return parsed;
  }();
  // A host name that failed to parse as an address may have queued errors, which must not show up
  // in a later message.
  ERR_clear_error();
  if (!is_address && SSL_set_tlsext_host_name(connection, host.c_str()) != 1)
    throw SslError(take_openssl_errors("cannot set the server name"));
  // The server name is sent even without verification, since a server may need it to choose its
  // certificate.
  if (!verify_) return;
  // IP addresses are matched against the certificate's address entries, names against its names.
  X509_VERIFY_PARAM* param = SSL_get0_param(connection);
  const int set = is_address ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                             : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  if (set != 1) throw SslError(take_openssl_errors("cannot set the expected host name"));
  SSL_set_verify(connection, SSL_VERIFY_PEER, nullptr);
}

std::shared_ptr<const SslContext> create_ssl_context(bool verify_ssl, const std::optional<std::string>& certificate) {
  return std::make_shared<SslContext>(verify_ssl, certificate);
}

std::shared_ptr<const SslContext> to_ssl_context(const TlsVerification& verification) {
  if (const auto* context = std::get_if<std::shared_ptr<const SslContext>>(&verification)) {
    // A null pointer falls back to verification against the system's store, never to no
    // verification.
    return *context ? *context : create_ssl_context(true);
  }
  if (const auto* path = std::get_if<std::string>(&verification)) return SslContext::from_ca_file(*path);
  return create_ssl_context(std::get<bool>(verification));
}

}  // namespace qor::utils

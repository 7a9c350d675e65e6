/*
 * Makes a two-level certificate chain with OpenSSL, or reads one back from its folder. A first
 * pass through make_certificate signs the CA with its own key, and a second signs the server
 * certificate with the CA's key, so the CA must be finished first. Each result is turned into PEM
 * text in memory; that text is both returned and written out, so the caller gets the same material
 * now and on a later load. Failures checked through OpenSSL become exceptions that carry its error
 * text.
 */
#include "tls_material.hpp"

#include "base/uuid.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace qor::sandbox {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// Takes the oldest error from OpenSSL's queue for this thread and adds its text to the message.
// ERR_get_error also removes it from the queue.
[[noreturn]] void fail(const std::string& what) {
  char buffer[256] = {};
  ERR_error_string_n(ERR_get_error(), buffer, sizeof buffer);
  throw std::runtime_error(what + ": " + buffer);
}

// Builds the extension from OpenSSL's configuration syntax, where "critical," marks one that a
// verifier must understand. The context names issuer and subject because "hash" is computed from
// the subject's public key and "keyid" is copied from the issuer, so the public key must be set
// before this is called.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!extension) fail("cannot make a certificate extension");
  // X509_add_ext stores a copy at the end of the list (-1), so the extension made here still has
  // to be freed.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// With a null issuer the certificate is a CA that signs itself with key; otherwise it is a server
// certificate signed with issuer_key. The issuer is only read, and the caller keeps ownership of
// both keys.
CertPtr make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key) {
  CertPtr certificate(X509_new());
  if (!certificate) fail("cannot make a certificate");
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  BIGNUM* serial = BN_new();
  // A random 64-bit serial keeps certificates from different runs apart, as no counter is stored.
  BN_rand(serial, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate.get()));
  BN_free(serial);
  // Starting an hour back tolerates a client whose clock is slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  // 3650 days are 315,360,000 seconds, which fits a 32-bit long.
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 60L * 60 * 24 * 3650);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("qor-sandbox"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : certificate.get();
  if (!issuer) {
    add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(certificate.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
    // The last entry reads as the type "IP:" followed by the address "::1". Clients compare the
    // host they dialled with these names.
    add_extension(certificate.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    add_extension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    // Copied from the issuer's subject key identifier, so the CA must already carry one; the
    // branch above adds it.
    add_extension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers everything set above.
  if (X509_sign(certificate.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0) fail("cannot sign a certificate");
  return certificate;
}

KeyPtr make_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("cannot make a key");
  return key;
}

// Runs write on a memory BIO and expects OpenSSL's 1 for success. BIO_get_mem_data only points
// into that BIO, so the bytes are copied into the string before the BIO is freed.
template <class Write>
std::string to_pem(Write write) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) fail("cannot write PEM");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const std::filesystem::path& path, const std::string& text, bool secret) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.close();
  if (secret)
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace

TlsMaterial load_or_create_tls_material(const std::filesystem::path& dir) {
  TlsMaterial material;
  material.ca_file = dir / "ca.pem";
  // The four files count only as a set: if one is missing, all are made again, since the server
  // certificate has to match the CA that signed it.
  const bool complete = std::filesystem::exists(dir / "ca.pem") && std::filesystem::exists(dir / "ca.key") &&
                        std::filesystem::exists(dir / "server.pem") && std::filesystem::exists(dir / "server.key");
  if (complete) {
    material.ca_pem = read_text(dir / "ca.pem");
    material.server_certificate_pem = read_text(dir / "server.pem");
    material.server_key_pem = read_text(dir / "server.key");
    return material;
  }
  std::filesystem::create_directories(dir);
  const KeyPtr ca_key = make_key();
  // The random part gives each CA its own subject name, so a client that trusts several can tell
  // them apart.
  const CertPtr ca = make_certificate(ca_key.get(), "qor-sandbox CA " + uuid::uuid4(), nullptr, nullptr);
  const KeyPtr server_key = make_key();
  const CertPtr server = make_certificate(server_key.get(), "localhost", ca.get(), ca_key.get());

  const auto private_pem = [](EVP_PKEY* key) {
    return to_pem(
        [key](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
  };
  material.ca_pem = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); });
  material.server_certificate_pem = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); });
  material.server_key_pem = private_pem(server_key.get());
  write_text(dir / "ca.key", private_pem(ca_key.get()), true);
  write_text(dir / "server.key", material.server_key_pem, true);
  write_text(dir / "server.pem", material.server_certificate_pem, false);
  // In a new folder this file comes last, so a run that stops before it leaves an incomplete set,
  // and the next call starts over.
  write_text(dir / "ca.pem", material.ca_pem, false);
  return material;
}

}  // namespace qor::sandbox

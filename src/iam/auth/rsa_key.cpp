/*
 * Turns RSA keys between OpenSSL's form and the texts tokens use: PEM, bare base64 DER and JSON
 * Web Keys. The factory methods check their input and wrap the result in a shared pointer that
 * frees it; the writers then read that key without altering it. Input that is not a usable RSA key
 * ends as InvalidKeyError, while failures of OpenSSL itself while making or writing a key surface
 * as standard exceptions. Copies of an RsaKey share one OpenSSL key.
 */
#include "iam/auth/rsa_key.hpp"

#include "base/base64.hpp"
#include "base/text.hpp"
#include "iam/auth/jwt_errors.hpp"
#include "utils/ssl_context.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace qor::iam {
namespace {

// Takes over the caller's reference. If allocating the control block throws, shared_ptr still
// calls the deleter, so the key is not leaked.
std::shared_ptr<EVP_PKEY> own(EVP_PKEY* key) {
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// OpenSSL's error queue is per thread: a failure we turned into an exception must not be left
// there for the next, unrelated call to find.
void forget_openssl_errors() {
  ERR_clear_error();
}

// BIO_get_mem_data lends a pointer into the BIO's own buffer, so the text must be copied out
// before the BIO is freed.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using BignumPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

BioPtr memory_bio() {
  return BioPtr(BIO_new(BIO_s_mem()), BIO_free);
}

bool is_rsa(EVP_PKEY* key) {
  return EVP_PKEY_is_a(key, "RSA") == 1;
}

// A bare base64 body (no armour) is taken as a DER SubjectPublicKeyInfo.
std::string with_armour(std::string_view text) {
  if (text.find("-----BEGIN") != std::string_view::npos) return std::string(text);
  std::string body = text::remove_chars(text, " \t\r\n");
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  // PEM bodies are broken into lines of 64 characters. A body of 392 characters gives six full
  // lines and a last one of 8, because substr stops at the end.
  for (std::size_t at = 0; at < body.size(); at += 64) pem += body.substr(at, 64) + "\n";
  return pem + "-----END PUBLIC KEY-----\n";
}

// Returns the number as big-endian bytes without leading zeros, the form JSON Web Keys ask for.
// With raw null on entry, OpenSSL allocates the BIGNUM and the caller must free it, which number
// does.
std::string bignum_param(EVP_PKEY* key, const char* name) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) throw std::runtime_error("cannot read the RSA key");
  const BignumPtr number(raw, BN_free);
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(number.get())), '\0');
  BN_bn2bin(number.get(), reinterpret_cast<unsigned char*>(bytes.data()));
  return bytes;
}

// The reverse of bignum_param: "AQAB" decodes to the bytes 01 00 01, which make 65537. A number of
// all zero bytes passes here and is caught by the checks in from_jwk.
BignumPtr jwk_number(const json::Json& jwk, const char* member) {
  const auto found = jwk.find(member);
  if (found == jwk.end() || !found->is_string())
    throw InvalidKeyError(std::string("The RSA key has no \"") + member + "\" text.");
  std::string bytes;
  try {
    bytes = base64::decode_urlsafe_unpadded(found->get_ref<const std::string&>());
  } catch (const base64::DecodeError&) {
    throw InvalidKeyError(std::string("The RSA key's \"") + member + "\" is not base64url.");
  }
  // BN_bin2bn would read no bytes as zero, so an empty text is refused here with its own message.
  if (bytes.empty()) throw InvalidKeyError(std::string("The RSA key's \"") + member + "\" is empty.");
  BignumPtr number(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr),
      BN_free);
  if (!number) throw std::bad_alloc();
  return number;
}

}  // namespace

// has_private is taken on trust from the factory methods, and private_pem relies on it, so a new
// factory must set it to match the key it passes.
RsaKey::RsaKey(std::shared_ptr<evp_pkey_st> key, bool has_private) : key_(std::move(key)), private_(has_private) {
}

RsaKey RsaKey::generate(int bits) {
  EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (!key) {
    forget_openssl_errors();
    throw std::runtime_error("cannot generate an RSA key");
  }
  return RsaKey(own(key), true);
}

RsaKey RsaKey::from_pem(std::string_view text) {
  const std::string pem = with_armour(utils::normalize_pem_text(text::trim(text)));
  // Matches both "BEGIN PRIVATE KEY-----" and "BEGIN RSA PRIVATE KEY-----". The answer picks the
  // reader and later becomes the key's has_private flag.
  const bool is_private = pem.find("PRIVATE KEY-----") != std::string::npos;
  // The BIO reads straight from pem's memory without copying, so pem has to outlive it.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  EVP_PKEY* key = bio ? (is_private ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                                    : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr))
                      : nullptr;
  forget_openssl_errors();
  if (!key) throw InvalidKeyError("The key is not a PEM key that can be read.");
  // Ownership is taken before the type check, so that a readable key of another type, such as an
  // elliptic curve one, is freed when the check throws.
  auto owned = own(key);
  if (!is_rsa(key)) throw InvalidKeyError("The key is not an RSA key.");
  return RsaKey(std::move(owned), is_private);
}

RsaKey RsaKey::from_jwk(const json::Json& jwk) {
  if (!jwk.is_object()) throw InvalidKeyError("The key is not a JSON object.");
  const auto kty = jwk.find("kty");
  // A "kty" that is not a string compares unequal to "RSA" and is refused too.
  if (kty == jwk.end() || *kty != "RSA") throw InvalidKeyError("The key is not an RSA key.");
  const BignumPtr n = jwk_number(jwk, "n");
  const BignumPtr e = jwk_number(jwk, "e");
  // The public exponent must be odd, at least 3 and below the modulus for the key to be one.
  if (!BN_is_odd(e.get()) || BN_is_one(e.get()) || BN_cmp(e.get(), n.get()) >= 0)
    throw InvalidKeyError("The RSA key's numbers do not make a key.");

  // The builder keeps pointers to n and e rather than copies, so both must live until
  // OSSL_PARAM_BLD_to_param has run.
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  if (!build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
    throw std::bad_alloc();
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  const bool made = params && context && EVP_PKEY_fromdata_init(context.get()) == 1 &&
                    EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) == 1;
  forget_openssl_errors();
  if (!made || !key) throw InvalidKeyError("The RSA key's numbers do not make a key.");
  // Private members of the JSON Web Key are not read, so the result counts as a public key even if
  // the input held them.
  return RsaKey(own(key), false);
}

std::string RsaKey::public_pem() const {
  const BioPtr bio = memory_bio();
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_.get()) != 1) throw std::runtime_error("cannot write the public key");
  return bio_text(bio.get());
}

std::string RsaKey::private_pem() const {
  // Checked first, so that asking a public key for its private part is reported as a caller's
  // mistake and not as a failed write.
  if (!private_) throw std::logic_error("a public key has no private part to write");
  const BioPtr bio = memory_bio();
  // The null cipher means that the PEM text is written unencrypted.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw std::runtime_error("cannot write the private key");
  return bio_text(bio.get());
}

std::string RsaKey::public_der_base64() const {
  // The first call, without a buffer, measures the encoding; the second one fills it.
  const int length = i2d_PUBKEY(key_.get(), nullptr);
  if (length <= 0) throw std::runtime_error("cannot encode the public key");
  std::string der(static_cast<std::size_t>(length), '\0');
  // i2d_PUBKEY moves the pointer it is given past the written bytes, so it gets this separate one
  // and der keeps its start.
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  i2d_PUBKEY(key_.get(), &out);
  return base64::encode(der);
}

json::Json RsaKey::public_jwk() const {
  return json::Json{{"kty", "RSA"},
                    {"n", base64::encode_urlsafe_unpadded(bignum_param(key_.get(), OSSL_PKEY_PARAM_RSA_N))},
                    {"e", base64::encode_urlsafe_unpadded(bignum_param(key_.get(), OSSL_PKEY_PARAM_RSA_E))}};
}

int RsaKey::bits() const {
  return EVP_PKEY_get_bits(key_.get());
}

}  // namespace qor::iam

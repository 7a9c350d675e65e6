/*
 * Makes and checks RS256 tokens with one RSA key that the signer creates when it is constructed.
 * Signing and checking both work on the base64url text of header and claims, and the header
 * carries the key's id, so a token from another signer is turned away before its signature is
 * looked at. The key set and the DER form export the public half of the same key. Failures while
 * signing or exporting throw, whereas a token that does not pass the check gives an empty result.
 */
#include "jwt_signer.hpp"

#include "base/base64.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>
#include <vector>

namespace qor::sandbox {
namespace {

// JWT and JWK values carry no padding, so the trailing '=' characters go: one byte encodes to four
// characters, of which two remain.
std::string base64url(std::string_view bytes) {
  std::string text = base64::encode_urlsafe(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The big-endian bytes without leading zeros, the form "n" and "e" take in a JWK. An exponent of
// 65537 becomes the three bytes 01 00 01, which encode to "AQAB".
std::string bignum_param(EVP_PKEY* key, const char* name) {
  BIGNUM* number = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &number) != 1) throw std::runtime_error("cannot read the RSA key");
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(number)), '\0');
  BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
  // OpenSSL allocated the number because the pointer went in null, so it is released here.
  BN_free(number);
  return bytes;
}

}  // namespace

// The id is random for each signer, so tokens signed before a restart fail on "kid".
JwtSigner::JwtSigner() : key_(EVP_RSA_gen(2048)), kid_(uuid::uuid4()) {
  if (!key_) throw std::runtime_error("cannot generate the realm's RSA key");
}

JwtSigner::~JwtSigner() {
  EVP_PKEY_free(key_);
}

std::string JwtSigner::sign(const json::Json& claims) const {
  const json::Json header{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", kid_}};
  const std::string signing_input = base64url(json::compact(header)) + "." + base64url(json::compact(claims));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::size_t length = 0;
  // With no output buffer, EVP_DigestSign only reports the largest size the signature can take;
  // the second call writes it.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(signing_input.data()),
                     signing_input.size()) != 1)
    throw std::runtime_error("cannot sign a token");
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size()) != 1)
    throw std::runtime_error("cannot sign a token");
  // The second call sets length to the bytes really written, and only those may go into the token.
  signature.resize(length);
  return signing_input + "." + base64url(signature);
}

// Checks form, algorithm, key id and signature, in that order. The claims come back as they stand,
// with no look at expiry or audience.
std::optional<json::Json> JwtSigner::verify(std::string_view token) const {
  const auto parts = text::split(token, ".");
  if (parts.size() != 3) return std::nullopt;
  try {
    const json::Json header = json::Json::parse(base64::decode_lenient(parts[0]));
    // The algorithm is pinned here, so the token's own header can't choose another. A field that
    // isn't a string makes value() throw, which ends in the catch below.
    if (!header.is_object() || header.value("alg", "") != "RS256" || header.value("kid", "") != kid_)
      return std::nullopt;
    const std::string signature = base64::decode_lenient(parts[2]);
    // The signature covers the encoded text as received; encoding the parsed JSON again could give
    // other bytes.
    const std::string signing_input = parts[0] + "." + parts[1];
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_) != 1) return std::nullopt;
    if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size()) != 1)
      return std::nullopt;
    // Claims are parsed only once the signature has matched.
    json::Json claims = json::Json::parse(base64::decode_lenient(parts[1]));
    if (!claims.is_object()) return std::nullopt;
    return claims;
  } catch (const std::exception&) {
    return std::nullopt;  // not base64, not JSON: not one of ours
  }
}

json::Json JwtSigner::jwks() const {
  json::Json key{{"kid", kid_},
                 {"kty", "RSA"},
                 {"alg", "RS256"},
                 {"use", "sig"},
                 {"n", base64url(bignum_param(key_, OSSL_PKEY_PARAM_RSA_N))},
                 {"e", base64url(bignum_param(key_, OSSL_PKEY_PARAM_RSA_E))}};
  return json::Json{{"keys", json::Json::array({key})}};
}

std::string JwtSigner::public_key_base64() const {
  const int length = i2d_PUBKEY(key_, nullptr);
  if (length <= 0) throw std::runtime_error("cannot encode the public key");
  std::string der(static_cast<std::size_t>(length), '\0');
  // i2d_PUBKEY moves the pointer it is given past the output, so it gets a separate one and der
  // still starts at the first byte.
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  i2d_PUBKEY(key_, &out);
  return base64::encode(der);
}

}  // namespace qor::sandbox

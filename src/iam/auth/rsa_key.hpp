#pragma once
// RSA keys for token signatures: made fresh, read from PEM or from a JSON Web Key (RFC 7517),
// and written back in those forms. A key never changes once made and may be shared by threads.

#include "base/json_text.hpp"

#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace qor::iam {

class RsaKey {
 public:
  static RsaKey generate(int bits = 2048);

  // A private or public key in PEM. Literal "\n" sequences count as line breaks, and a bare
  // base64 DER public key (the form an identity service's realm page shows) is read too.
  // Throws InvalidKeyError.
  static RsaKey from_pem(std::string_view text);

  // The public key of an RSA JSON Web Key: its "n" and "e", base64url. Throws InvalidKeyError.
  static RsaKey from_jwk(const json::Json& jwk);

  bool has_private() const { return private_; }
  std::string public_pem() const;
  std::string private_pem() const;  // throws std::logic_error for a public key
  std::string public_der_base64() const;
  json::Json public_jwk() const;  // {"kty": "RSA", "n": ..., "e": ...}
  int bits() const;

  evp_pkey_st* native() const { return key_.get(); }

 private:
  RsaKey(std::shared_ptr<evp_pkey_st> key, bool has_private);

  std::shared_ptr<evp_pkey_st> key_;
  bool private_;
};

}  // namespace qor::iam

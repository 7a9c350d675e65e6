#pragma once
// The realm's signing key: RS256 tokens, their check, and the key set clients fetch.

#include "base/json_text.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace qor::sandbox {

class JwtSigner {
 public:
  JwtSigner();  // a fresh 2048-bit RSA key
  ~JwtSigner();
  JwtSigner(const JwtSigner&) = delete;
  JwtSigner& operator=(const JwtSigner&) = delete;

  std::string sign(const json::Json& claims) const;
  // The claims when the token is a well-formed RS256 token with this key's signature.
  std::optional<json::Json> verify(std::string_view token) const;

  json::Json jwks() const;                // {"keys": [{"kid", "kty", "alg", "use", "n", "e"}]}
  std::string public_key_base64() const;  // DER SubjectPublicKeyInfo, standard base64
  const std::string& kid() const { return kid_; }

 private:
  evp_pkey_st* key_;
  std::string kid_;
};

}  // namespace qor::sandbox

#pragma once
// The signing keys of a realm's JSON Web Key Set (RFC 7517), as the identity service publishes it.

#include "base/json_text.hpp"
#include "iam/auth/rsa_key.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::iam {

struct SigningKey {
  std::optional<std::string> kid;  // the "kid" tokens name it by, when the set gives one
  RsaKey key;
};

// The public key of an RSA JSON Web Key. Throws InvalidKeyError.
RsaKey parse_rsa_key(const json::Json& jwk);

// The keys of the set whose "kty" is "RSA", "alg" "RS256" and "use" "sig", in the set's order;
// one whose numbers make no key is left out. The text is untrusted: anything else (not JSON, no
// "keys" list, no such key) throws InvalidKeyError.
std::vector<SigningKey> signing_keys_from_jwks(std::string_view key_set_text);

// The first of signing_keys_from_jwks. Throws InvalidKeyError.
RsaKey signing_key_from_jwks(std::string_view key_set_text);

}  // namespace qor::iam

#pragma once
// The signing key of a realm's JSON Web Key Set (RFC 7517), as the identity service publishes it.

#include "base/json_text.hpp"
#include "iam/auth/rsa_key.hpp"

#include <string_view>

namespace qor::iam {

// The public key of an RSA JSON Web Key. Throws InvalidKeyError.
RsaKey parse_rsa_key(const json::Json& jwk);

// The first key of the set whose "kty" is "RSA", "alg" "RS256" and "use" "sig". The text is
// untrusted: anything else (not JSON, no "keys" list, no such key, numbers that make no key)
// throws InvalidKeyError.
RsaKey signing_key_from_jwks(std::string_view key_set_text);

}  // namespace qor::iam

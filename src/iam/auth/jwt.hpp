#pragma once
// Compact JSON Web Tokens signed with RSA (RS256, RS384, RS512; RFC 7515, 7518, 7519): reading
// a token's parts, signing claims, and verifying a signature and the standard claims. A token
// is untrusted text: whatever it holds, the answer is a value or a JwtError, never a crash.

#include "base/json_text.hpp"
#include "iam/auth/jwt_errors.hpp"
#include "iam/auth/rsa_key.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::iam {

// Far beyond any token an identity service issues; longer text is refused before decoding.
inline constexpr std::size_t MAX_TOKEN_LENGTH = 256 * 1024;

struct JwtParts {
  json::Json header;               // a JSON object
  json::Json payload;              // a JSON object: the claims
  std::string_view signing_input;  // the first two segments with their ".", within the token
  std::string signature;
};

// Three base64url segments, the first two JSON objects. Throws InvalidTokenError.
JwtParts split_jwt(std::string_view token);

struct JwtHeader {
  std::string algorithm;
  std::optional<std::string> kid;  // the key the token names, if it names one
};

// The header of a well-formed token: three base64url segments, a JSON object header naming one
// of the algorithms (and a text "kid", if any), a signature that decodes. Read before a key is
// sought, so that a token that could never pass costs nothing more; the payload is not parsed.
// Throws InvalidTokenError.
JwtHeader read_jwt_header(std::string_view token, const std::vector<std::string>& algorithms);

struct JwtChecks {
  std::vector<std::string> algorithms{"RS256"};      // accepted "alg" values
  std::optional<std::string> issuer = std::nullopt;  // "iss" must equal it when set
  std::vector<std::string> audience = {};            // when not empty, "aud" must name one of them
  double now = 0;                                    // seconds since the epoch
};

struct SignedClaims {
  std::string algorithm;
  json::Json claims;
};

// The claims of a token whose signature is the key's, made with one of the algorithms; the
// claims are not looked at. Throws InvalidTokenError.
SignedClaims verify_signature(std::string_view token, const RsaKey& key, const std::vector<std::string>& algorithms);

// The claims of a token whose signature is the key's and whose claims pass check_claims.
// Throws ExpiredSignatureError for an expired token and InvalidTokenError for every other
// failure.
json::Json verify_jwt(std::string_view token, const RsaKey& key, const JwtChecks& checks);

// "exp", "iat" and "nbf" when present (numbers, no leeway), then the audience and the issuer.
void check_claims(const json::Json& claims, const JwtChecks& checks);

// The compact serialisation of the claims, signed with the private key. The header is
// {"alg", "typ": "JWT"} and then the members of extra_header.
std::string sign_jwt(const json::Json& claims, const RsaKey& key, const json::Json& extra_header = json::Json::object(),
                     std::string_view algorithm = "RS256");

// Seconds since the epoch, now.
double now_seconds();

}  // namespace qor::iam

// JSON Web Tokens and key sets: the text before the first "----" line is a token (or an
// "Authorization" value), the next part a realm's key set, the next a PEM key. The token is read,
// its claims checked, and its signature verified with the key set's signing key, with the key its
// "kid" picks from the set, and with the PEM key. Only the failures token decoding defines may
// come out.
#include "iam/auth/jwt.hpp"
#include "fuzz_input.hpp"
#include "iam/auth/jwk_set.hpp"
#include "iam/auth/realm_keys.hpp"
#include "iam/auth/token_encoding.hpp"

#include <optional>
#include <stdexcept>
#include <string>

namespace {

using namespace qor;

const iam::JwtChecks CHECKS{
    .algorithms = {"RS256", "RS512"}, .issuer = "http://127.0.0.1:8080/realms/qor", .audience = {"qor"}, .now = 1.75e9};

void verify_with(std::string_view token, const iam::RsaKey& key) {
  try {
    (void)iam::verify_jwt(token, key, CHECKS);
  } catch (const iam::JwtError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size));
  std::string bearer(parts[0]);
  try {
    bearer = iam::get_token_from_header(parts[0]);
  } catch (const std::invalid_argument&) {
  }
  try {
    const auto split = iam::split_jwt(bearer);
    iam::check_claims(split.payload, CHECKS);
  } catch (const iam::JwtError&) {
  }
  try {
    (void)iam::read_jwt_header(bearer, CHECKS.algorithms);
  } catch (const iam::JwtError&) {
  }
  if (parts.size() > 1) {
    // The key the token's kid picks, as a service's token check would fetch it.
    iam::RealmKeys keys([&] { return std::string(parts[1]); });
    try {
      const auto header = iam::read_jwt_header(bearer, CHECKS.algorithms);
      verify_with(bearer, keys.key_for(header.kid));
    } catch (const iam::JwtError&) {
    }
    std::optional<iam::RsaKey> key;
    try {
      key = iam::signing_key_from_jwks(parts[1]);
    } catch (const iam::InvalidKeyError&) {
    }
    if (key) verify_with(bearer, *key);
  }
  if (parts.size() > 2) {
    try {
      verify_with(bearer, iam::RsaKey::from_pem(parts[2]));
    } catch (const iam::InvalidKeyError&) {
    }
  }
  return 0;
}

/*
 * Turns the text of a key set into the RSA keys that may check signatures. The set as a whole must
 * parse and hold a list, whereas a single entry that does not fit is passed over, and only an
 * empty result is an error.
 */
#include "iam/auth/jwk_set.hpp"

#include "iam/auth/jwt_errors.hpp"

namespace qor::iam {
namespace {

bool member_is(const json::Json& jwk, const char* name, std::string_view expected) {
  const auto found = jwk.find(name);
  return found != jwk.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

}  // namespace

RsaKey parse_rsa_key(const json::Json& jwk) {
  return RsaKey::from_jwk(jwk);
}

std::vector<SigningKey> signing_keys_from_jwks(std::string_view key_set_text) {
  const json::Json key_set = json::Json::parse(key_set_text, nullptr, false);
  if (key_set.is_discarded()) throw InvalidKeyError("The key set is not JSON.");
  // A set that is no object takes the end iterator too, so one test covers both it and a missing
  // "keys".
  const auto keys = key_set.is_object() ? key_set.find("keys") : key_set.end();
  if (keys == key_set.end() || !keys->is_array()) throw InvalidKeyError("The key set has no list of keys.");
  std::vector<SigningKey> usable;
  for (const auto& jwk : *keys) {
    if (!jwk.is_object() || !member_is(jwk, "kty", "RSA") || !member_is(jwk, "alg", "RS256") ||
        !member_is(jwk, "use", "sig"))
      continue;
    try {
      const auto kid = jwk.find("kid");
      usable.push_back({kid != jwk.end() && kid->is_string() ? std::optional(kid->get<std::string>()) : std::nullopt,
                        parse_rsa_key(jwk)});
    } catch (const InvalidKeyError&) {
      // One broken key does not spoil the others.
    }
  }
  if (usable.empty()) throw InvalidKeyError("Could not find an RS256 signing key.");
  return usable;
}

RsaKey signing_key_from_jwks(std::string_view key_set_text) {
  // The list is never empty here, since signing_keys_from_jwks throws instead, so front() is
  // valid.
  return signing_keys_from_jwks(key_set_text).front().key;
}

}  // namespace qor::iam

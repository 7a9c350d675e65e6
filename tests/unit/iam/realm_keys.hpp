#pragma once
// A realm's signing key for the tests of one program (made once: key generation is slow), a
// configuration that trusts it, and tokens signed with it.

#include "iam/auth/auth_config.hpp"
#include "iam/auth/rsa_key.hpp"
#include "iam/auth/test_token.hpp"

#include <string>

namespace qor::iam::test {

inline const std::string ISSUER = "http://kc:4652/auth/realms/qor";

inline const RsaKey& realm_key() {
  static const RsaKey key = RsaKey::generate(2048);
  return key;
}

inline const RsaKey& other_key() {
  static const RsaKey key = RsaKey::generate(2048);
  return key;
}

// Issuer ISSUER and the realm key's public half: verification needs no request.
inline AuthConfig trusting_config() {
  return AuthConfig::build("http://kc:4652/auth", "qor", std::nullopt, ISSUER, realm_key().public_pem());
}

// A token of the realm: RS256, issuer ISSUER, audience ["qor"], valid for 15 minutes.
inline TokenDraft realm_token(std::string username = "tester") {
  return TokenDraft{.username = std::move(username), .private_key = realm_key().private_pem(), .issuer = ISSUER};
}

}  // namespace qor::iam::test

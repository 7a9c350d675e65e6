// RSA keys in their written forms: PEM as configurations hold it, and JSON Web Keys as key sets
// publish them.
#include "iam/auth/jwk_set.hpp"
#include "iam/auth/jwt.hpp"
#include "realm_keys.hpp"

#include <gtest/gtest.h>

namespace qor::iam {
namespace {

using test::realm_key;

// Whether the key verifies a token signed by the realm key.
bool verifies_realm_tokens(const RsaKey& key) {
  const std::string token = sign_jwt({{"sub", "u"}}, realm_key());
  try {
    verify_jwt(token, key, {});
    return true;
  } catch (const JwtError&) {
    return false;
  }
}

TEST(RsaKey, EveryWrittenFormReadsBackAsTheSameKey) {
  const std::string pem = realm_key().public_pem();
  std::string one_line;  // as an INI file or an environment variable keeps it
  for (const char c : pem) one_line += c == '\n' ? std::string("\\n") : std::string(1, c);
  const std::vector<std::pair<const char*, RsaKey>> forms{
      {"public PEM", RsaKey::from_pem(pem)},
      {"PEM on one line", RsaKey::from_pem(one_line)},
      {"bare base64 DER", RsaKey::from_pem(realm_key().public_der_base64())},
      {"private PEM", RsaKey::from_pem(realm_key().private_pem())},
      {"JSON Web Key", parse_rsa_key(realm_key().public_jwk())},
  };
  for (const auto& [name, key] : forms) {
    EXPECT_TRUE(verifies_realm_tokens(key)) << name;
    EXPECT_EQ(key.public_pem(), pem) << name;
  }
  EXPECT_FALSE(verifies_realm_tokens(test::other_key()));
}

TEST(RsaKey, TextThatIsNoRsaKeyIsRefused) {
  for (const char* text : {"", "not a key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
                           "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----"})
    EXPECT_THROW(RsaKey::from_pem(text), InvalidKeyError) << text;
}

TEST(RsaKey, JsonWebKeysWithoutUsableNumbersAreRefused) {
  const json::Json good = realm_key().public_jwk();
  const struct {
    const char* name;
    json::Json jwk;
  } cases[] = {
      {"not an object", json::Json::array()},
      {"no kty", {{"n", good["n"]}, {"e", good["e"]}}},
      {"kty EC", {{"kty", "EC"}, {"n", good["n"]}, {"e", good["e"]}}},
      {"no n", {{"kty", "RSA"}, {"e", good["e"]}}},
      {"n a number", {{"kty", "RSA"}, {"n", 12345}, {"e", good["e"]}}},
      {"n not base64url", {{"kty", "RSA"}, {"n", "a+b/c="}, {"e", good["e"]}}},
      {"empty e", {{"kty", "RSA"}, {"n", good["n"]}, {"e", ""}}},
      {"even e", {{"kty", "RSA"}, {"n", good["n"]}, {"e", "AAI"}}},
      {"e of one", {{"kty", "RSA"}, {"n", good["n"]}, {"e", "AQ"}}},
      {"e above n", {{"kty", "RSA"}, {"n", "Bw"}, {"e", "AQAB"}}},
  };
  for (const auto& c : cases) EXPECT_THROW(parse_rsa_key(c.jwk), InvalidKeyError) << c.name;
}

TEST(RsaKey, KeySetsThatAreNotKeySetsGiveAClearError) {
  for (const char* text : {"", "{", "[]", "null", R"({"keys": null})", R"({"keys": [1, "x", null]})",
                           R"({"keys": [{"kty": "RSA", "alg": "RS256", "use": "sig"}]})"}) {
    try {
      signing_key_from_jwks(text);
      ADD_FAILURE() << text;
    } catch (const InvalidKeyError& error) {
      EXPECT_STRNE(error.what(), "") << text;
    }
  }
}

}  // namespace
}  // namespace qor::iam

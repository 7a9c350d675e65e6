// Verification of access tokens with a configured key: what is accepted, and the one answer
// ("token is invalid", or "token has expired") for everything else.
#include "base/base64.hpp"
#include "iam/auth/iam_exception.hpp"
#include "iam/auth/jwt.hpp"
#include "iam/auth/token_encoding.hpp"
#include "realm_keys.hpp"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <functional>

namespace qor::iam {
namespace {

using test::ISSUER;
using test::realm_key;

// Encodes one part of a token by hand, which allows headers and payloads that a signing function
// would not produce.
std::string segment(const json::Json& value) {
  return base64::encode_urlsafe_unpadded(json::compact(value));
}

// header.payload signed with HMAC-SHA256 under the secret.
std::string hs256(const json::Json& payload, const std::string& secret) {
  // The signature covers the encoded text of both segments with the dot between them, not the JSON
  // itself.
  const std::string input = segment({{"alg", "HS256"}, {"typ", "JWT"}}) + "." + segment(payload);
  // The buffer has room for the longest digest OpenSSL knows; HMAC writes the real length, 32
  // bytes for SHA-256, into length.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &length);
  // The string is built with its length because the digest is binary and may hold zero bytes, at
  // which a C string would end.
  return input + "." + base64::encode_urlsafe_unpadded(std::string(reinterpret_cast<char*>(mac), length));
}

// Claims that pass on their own, so a test can spoil one of them and know what caused the refusal.
// The times follow the real clock because decode_token is given no time: issued 5 seconds ago,
// valid for 10 more minutes.
json::Json live_claims() {
  const auto now = static_cast<long long>(now_seconds());
  return json::Json{{"exp", now + 600}, {"iat", now - 5}, {"iss", ISSUER},
                    {"aud", "qor"},     {"sub", "u-1"},   {"preferred_username", "tester"}};
}

// The detail of the AuthenticationException, or what else happened.
std::string outcome(const TokenEncoding& encoding, const std::string& token, const DecodeOptions& options = {}) {
  try {
    encoding.decode_token(token, options);
    return "accepted";
  } catch (const AuthenticationException& error) {
    // Checked on every refusal that passes through here, so the tables below need to compare only
    // the detail.
    EXPECT_EQ(error.status(), 401);
    EXPECT_EQ(error.title(), "Authentication Failure");
    // A refusal without detail gives an empty text, which none of the expected answers equals.
    return error.detail().value_or("");
  } catch (const std::exception& error) {
    // An exception of another type becomes a text that matches no expectation. A parser or key
    // error that slips out thus fails its own case, and the rest of the table still runs.
    return std::string("other error: ") + error.what();
  }
}

TEST(TokenDecoding, ARealmTokenGivesItsClaims) {
  const TokenEncoding encoding(nullptr, test::trusting_config());
  const json::Json claims = encoding.decode_token(create_rs256_token(test::realm_token("alice")));
  EXPECT_EQ(claims["preferred_username"], "alice");
  EXPECT_EQ(claims["iss"], ISSUER);
}

TEST(TokenDecoding, MalformedTokensAreInvalidAndNeverAccepted) {
  const TokenEncoding encoding(nullptr, test::trusting_config());
  // Many cases reuse the segments of this one good token, so that the part named in the case is
  // what differs.
  const std::string good = create_rs256_token(test::realm_token());
  const auto dot = good.find('.');
  const std::string header = good.substr(0, dot);
  const std::string rest = good.substr(dot + 1);
  const std::string payload = rest.substr(0, rest.find('.'));
  const std::string signature = rest.substr(rest.find('.') + 1);
  // The claims are those of an ordinary realm token and the signature is well formed, so only
  // checking it against the realm key can refuse this one.
  const std::string signed_by_other = [] {
    TokenDraft draft = test::realm_token();
    draft.private_key = test::other_key().private_pem();
    return create_rs256_token(draft);
  }();
  // Several cases would pass if one check were left out. The HS256 token matches if the verifier
  // lets the header choose the algorithm and uses the public key text as HMAC secret. The swapped
  // payload holds live claims, so only the signature speaks against it. The pad alone is
  // MAX_TOKEN_LENGTH long, which puts the whole token above that limit. The 100000 nested brackets
  // could exhaust the stack of a recursive parser.
  const struct {
    const char* name;
    std::string token;
  } cases[] = {
      {"empty", ""},
      {"one segment", header},
      {"two segments", header + "." + payload},
      {"four segments", good + ".x"},
      {"bad base64 in the header", "*" + good},
      {"bad base64 in the signature", header + "." + payload + ".%%%"},
      {"header not JSON", "bm90IGpzb24." + payload + "." + signature},
      {"payload not JSON", header + ".bm90IGpzb24." + signature},
      {"payload a list", header + "." + segment(json::Json::array({1})) + "." + signature},
      {"header a text", segment("RS256") + "." + payload + "." + signature},
      {"no alg", segment({{"typ", "JWT"}}) + "." + payload + "." + signature},
      {"alg none", segment({{"alg", "none"}, {"typ", "JWT"}}) + "." + segment(live_claims()) + "."},
      {"alg none with the old signature", segment({{"alg", "none"}}) + "." + payload + "." + signature},
      {"HS256 with the public key as secret", hs256(live_claims(), realm_key().public_pem())},
      {"RS512 where only RS256 is allowed", sign_jwt(live_claims(), realm_key(), json::Json::object(), "RS512")},
      {"payload swapped", header + "." + segment(live_claims()) + "." + signature},
      {"signed by another key", signed_by_other},
      {"huge header",
       segment({{"alg", "RS256"}, {"pad", std::string(MAX_TOKEN_LENGTH, 'x')}}) + "." + payload + "." + signature},
      {"deeply nested header", base64::encode_urlsafe_unpadded(std::string(100000, '[') + std::string(100000, ']')) +
                                   "." + payload + "." + signature},
  };
  // One text for all of them: the caller does not learn from the answer which check failed.
  for (const auto& c : cases) EXPECT_EQ(outcome(encoding, c.token), "token is invalid") << c.name;
}

TEST(TokenDecoding, ClaimsOfTheWrongTypeAreInvalid) {
  const TokenEncoding encoding(nullptr, test::trusting_config());
  // These tokens carry a valid signature, so the type of the claim is what gets them refused. A
  // boolean exp must not pass as a number, and a list holding the right issuer does not count as
  // that issuer.
  const struct {
    const char* claim;
    json::Json value;
  } cases[] = {
      {"exp", "tomorrow"},          {"exp", true}, {"iat", "now"},
      {"nbf", json::Json::array()}, {"iss", 7},    {"iss", json::Json::array({ISSUER})},
  };
  for (const auto& c : cases) {
    json::Json claims = live_claims();
    claims[c.claim] = c.value;
    EXPECT_EQ(outcome(encoding, sign_jwt(claims, realm_key())), "token is invalid") << c.claim << " " << c.value;
  }
  // An object with the key "qor" would pass a check that merely looks the name up in the claim.
  // The audience is given in the options because aud is not compared without it.
  json::Json claims = live_claims();
  claims["aud"] = {{"qor", true}};
  EXPECT_EQ(outcome(encoding, sign_jwt(claims, realm_key()), {.audience = {"qor"}}), "token is invalid");
}

TEST(TokenDecoding, TimeClaimsAreCheckedWithoutLeeway) {
  const TokenEncoding encoding(nullptr, test::trusting_config());
  // Read once, before any token is checked. The clock only moves on from here, so now - 1 stays in
  // the past, and now + 60 stays in the future as long as the table takes less than a minute.
  const auto now = static_cast<long long>(now_seconds());
  // Only a passed exp gives "token has expired"; an iat or nbf in the future is "token is
  // invalid". Fractions are allowed, and a token without exp and iat is accepted, so the time
  // claims are checked only where present.
  const struct {
    const char* name;
    std::function<void(json::Json&)> change;
    std::string expected;
  } cases[] = {
      {"live", [](json::Json&) {}, "accepted"},
      {"expired a second ago", [&](json::Json& c) { c["exp"] = now - 1; }, "token has expired"},
      {"expired long ago", [&](json::Json& c) { c["exp"] = 1000; }, "token has expired"},
      {"issued in the future", [&](json::Json& c) { c["iat"] = now + 60; }, "token is invalid"},
      {"not valid before later", [&](json::Json& c) { c["nbf"] = now + 60; }, "token is invalid"},
      {"valid from a moment ago", [&](json::Json& c) { c["nbf"] = now - 1; }, "accepted"},
      {"fractional times", [&](json::Json& c) { c["exp"] = static_cast<double>(now) + 60.5; }, "accepted"},
      {"no time claims at all", [](json::Json& c) { c.erase("exp"), c.erase("iat"); }, "accepted"},
  };
  for (const auto& c : cases) {
    // Fresh claims for each case, since change alters them in place.
    json::Json claims = live_claims();
    c.change(claims);
    EXPECT_EQ(outcome(encoding, sign_jwt(claims, realm_key())), c.expected) << c.name;
  }
}

TEST(TokenDecoding, TheIssuerIsAlwaysChecked) {
  const TokenEncoding encoding(nullptr, test::trusting_config());
  // Signed with the realm key like any other realm token; only the issuer differs from the
  // configured one.
  TokenDraft other_issuer = test::realm_token();
  other_issuer.issuer = "http://kc:4652/auth/realms/other";
  const std::string token = create_rs256_token(other_issuer);
  EXPECT_EQ(outcome(encoding, token), "token is invalid");  // a valid signature does not help
  // The issuer in the options takes the place of the configured one for this call.
  EXPECT_EQ(outcome(encoding, token, {.issuer = "http://kc:4652/auth/realms/other"}), "accepted");

  json::Json claims = live_claims();
  // Unlike the time claims, iss is required: leaving it out is refused just as a wrong one is.
  claims.erase("iss");
  EXPECT_EQ(outcome(encoding, sign_jwt(claims, realm_key())), "token is invalid");
}

TEST(TokenDecoding, TheAudienceIsCheckedOnlyWhenGiven) {
  const TokenEncoding encoding(nullptr, test::trusting_config());
  TokenDraft draft = test::realm_token();
  // Here aud is a single text, further down a list; both forms have to work.
  draft.audience = "generator";
  const std::string for_generator = create_rs256_token(draft);
  // Without an audience in the options a token made for another client passes, so a caller that
  // cares has to name its own.
  EXPECT_EQ(outcome(encoding, for_generator), "accepted");
  EXPECT_EQ(outcome(encoding, for_generator, {.audience = {"qor"}}), "token is invalid");
  // One match is enough: the token names only "generator", and the options allow either of two.
  EXPECT_EQ(outcome(encoding, for_generator, {.audience = {"qor", "generator"}}), "accepted");

  // The same rule from the other side: of the two audiences in the token, "qor" is the one asked
  // for.
  draft.audience = json::Json::array({"account", "qor"});
  EXPECT_EQ(outcome(encoding, create_rs256_token(draft), {.audience = {"qor"}}), "accepted");
  json::Json claims = live_claims();
  // Once an audience is asked for, a token that names none is refused.
  claims.erase("aud");
  EXPECT_EQ(outcome(encoding, sign_jwt(claims, realm_key()), {.audience = {"qor"}}), "token is invalid");
}

TEST(TokenDecoding, AGivenPublicKeyReplacesTheRealmKey) {
  const TokenEncoding encoding(nullptr, test::trusting_config());
  TokenDraft draft = test::realm_token();
  draft.private_key = test::other_key().private_pem();
  const std::string token = create_rs256_token(draft);
  // Shows first that the realm key does not fit, so the acceptance that follows must come from the
  // given key.
  EXPECT_EQ(outcome(encoding, token), "token is invalid");
  EXPECT_EQ(outcome(encoding, token, {.public_key = test::other_key().public_pem()}), "accepted");
  // An unreadable key gives the ordinary refusal too, not a key error that the caller would have
  // to handle separately.
  EXPECT_EQ(outcome(encoding, token, {.public_key = "not a key"}), "token is invalid");
}

TEST(TokenDecoding, ARepeatedTokenHasItsClaimsCheckedEveryTime) {
  // One encoding serves the whole test and accepts the token first. If it remembers anything about
  // a token it has seen, that must not replace the checks that depend on the options or the clock,
  // so the order of these calls matters.
  const TokenEncoding encoding(nullptr, test::trusting_config());
  const std::string token = create_rs256_token(test::realm_token());
  EXPECT_EQ(outcome(encoding, token), "accepted");
  EXPECT_EQ(outcome(encoding, token, {.issuer = "http://kc:4652/auth/realms/other"}), "token is invalid");
  EXPECT_EQ(outcome(encoding, token, {.audience = {"generator"}}), "token is invalid");
  // The allowed algorithms belong to the call as well: the RS256 token accepted above is refused
  // when only RS512 is listed.
  EXPECT_EQ(outcome(encoding, token, {.algorithms = {"RS512"}}), "token is invalid");
  // The refusals in between leave no trace; the token is still accepted when the options fit.
  EXPECT_EQ(outcome(encoding, token, {.audience = {"qor"}}), "accepted");

  json::Json claims = live_claims();
  claims["exp"] = static_cast<long long>(now_seconds()) - 1;
  const std::string expired = sign_jwt(claims, realm_key());
  EXPECT_EQ(outcome(encoding, expired), "token has expired");
  // The second answer must match the first: having seen the token before makes it neither valid
  // nor differently refused.
  EXPECT_EQ(outcome(encoding, expired), "token has expired");
}

// Every change of a good token's text is either harmless (base64 has spare bits at the end of
// a segment) or refused; nothing else may come out.
TEST(TokenDecoding, ChangedTokensAreRefusedOrUnchanged) {
  const TokenEncoding encoding(nullptr, test::trusting_config());
  const std::string good = create_rs256_token(test::realm_token());
  const json::Json original = encoding.decode_token(good);
  // A mix of characters valid in base64url, the segment separator, characters of plain base64 and
  // its padding, a space and two bytes outside ASCII.
  const std::string alphabet = "A_-.=+/ \x80\xff";
  // Steps of 3 shorten the run and still reach each of the four places in a base64 group, as 3 and
  // 4 share no factor: 0, 3, 6, 9 fall on places 0, 3, 2, 1.
  for (std::size_t at = 0; at < good.size(); at += 3) {
    for (const char c : alphabet) {
      std::string changed = good;
      changed[at] = c;
      // Three changes at each position: one character replaced, the token cut off there, and one
      // character removed. At position 0 the cut leaves an empty token.
      for (const std::string& token : {changed, good.substr(0, at), good.substr(0, at) + good.substr(at + 1)}) {
        try {
          // Only the signature segment has room for a harmless change, because the signature
          // covers the encoded text of the other two. An accepted token must therefore still give
          // the original claims.
          EXPECT_EQ(encoding.decode_token(token), original) << token;
        } catch (const AuthenticationException& error) {
          // Other exception types are not caught here and fail the test.
          EXPECT_EQ(error.detail(), "token is invalid");
        }
      }
    }
  }
}

TEST(TokenDecoding, TheBearerTokenIsCutFromTheHeaderValue) {
  // Space and tab both separate the scheme from the token, and space after the token is dropped.
  const struct {
    std::string value;
    std::string token;
  } cases[] = {
      {"Bearer abc.def.ghi ", "abc.def.ghi"},
      {"bearer abc.def.ghi", "abc.def.ghi"},
      {"Bearer\tabc", "abc"},
      {"xearer abc", "abc"},  // only "earer" is looked for
  };
  for (const auto& c : cases) EXPECT_EQ(get_token_from_header(c.value), c.token) << c.value;
  // The search for "earer" respects case, so only the first letter of the scheme may vary. The
  // error is std::invalid_argument here, not the AuthenticationException of a refused token.
  EXPECT_THROW(get_token_from_header("BEARER abc"), std::invalid_argument);
  EXPECT_THROW(get_token_from_header("Basic abc"), std::invalid_argument);
}

}  // namespace
}  // namespace qor::iam

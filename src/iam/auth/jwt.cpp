/*
 * Reads, checks and signs three-segment tokens, with OpenSSL doing the RSA work. Each reader
 * starts at segments_of, which cuts the text into views without copying, and decodes the segments
 * from there. verify_jwt runs verify_signature first and check_claims on its result, so claims are
 * judged only after the signature has passed. digest_for is the single table of supported
 * algorithms, used for verifying and signing alike. Bad input ends in an exception, not in a
 * partial result.
 */
#include "iam/auth/jwt.hpp"

#include "base/base64.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace qor::iam {
namespace {

using MdContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The digests are fetched once: an implicit fetch at every verification costs more than the
// hashing of a token.
const EVP_MD* digest_for(std::string_view algorithm) {
  // Static locals are initialised once even when threads race, and own the digests until the
  // program ends; callers get a borrowed pointer. If a fetch fails the pointer stays null, and
  // allowed_algorithm then refuses that algorithm like an unknown one.
  static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr),
                                                                      EVP_MD_free);
  static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> sha384(EVP_MD_fetch(nullptr, "SHA384", nullptr),
                                                                      EVP_MD_free);
  static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> sha512(EVP_MD_fetch(nullptr, "SHA512", nullptr),
                                                                      EVP_MD_free);
  if (algorithm == "RS256") return sha256.get();
  if (algorithm == "RS384") return sha384.get();
  if (algorithm == "RS512") return sha512.get();
  return nullptr;
}

std::string segment_bytes(std::string_view segment, const char* what) {
  try {
    return base64::decode_urlsafe_unpadded(segment);
  } catch (const base64::DecodeError&) {
    throw InvalidTokenError(std::string("Invalid ") + what + " padding");
  }
}

json::Json segment_object(std::string_view segment, const char* what) {
  // With exceptions switched off, parse reports bad text as a discarded value, so text that is no
  // JSON and JSON that is no object end in the same error.
  json::Json value = json::Json::parse(segment_bytes(segment, what), nullptr, false);
  if (value.is_discarded() || !value.is_object())
    throw InvalidTokenError(std::string("Invalid ") + what + " string: must be a json object");
  return value;
}

// EVP_DigestVerify returns 1 only for a match and 0 or a negative number otherwise, so each result
// is compared with 1 instead of being read as true.
bool signature_matches(const RsaKey& key, const EVP_MD* digest, std::string_view input, const std::string& signature) {
  MdContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const bool matches =
      context && EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key.native()) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  // OpenSSL queues errors per thread; left there, they could be taken for the failure of a later,
  // unrelated call.
  if (!matches) ERR_clear_error();
  return matches;
}

// A time claim: absent, or a number (a JSON boolean is not one).
std::optional<double> time_claim(const json::Json& claims, const char* name, const char* message) {
  const auto found = claims.find(name);
  if (found == claims.end()) return std::nullopt;
  if (!found->is_number()) throw InvalidTokenError(message);
  return found->get<double>();
}

// One shared name is enough: "aud" ["a", "b"] passes for expected {"b", "c"}. A lone string counts
// as a list of one, an empty array matches nothing, and one entry that is not text fails the whole
// claim.
void check_audience(const json::Json& claims, const std::vector<std::string>& expected) {
  const auto found = claims.find("aud");
  if (found == claims.end()) throw InvalidTokenError("Token is missing the \"aud\" claim");
  std::vector<std::string> named;
  if (found->is_string()) {
    named.push_back(found->get<std::string>());
  } else if (found->is_array()) {
    for (const auto& item : *found) {
      if (!item.is_string()) throw InvalidTokenError("Invalid claim format in token");
      named.push_back(item.get<std::string>());
    }
  } else {
    throw InvalidTokenError("Invalid claim format in token");
  }
  const bool any = std::any_of(expected.begin(), expected.end(), [&](const std::string& audience) {
    return std::find(named.begin(), named.end(), audience) != named.end();
  });
  if (!any) throw InvalidTokenError("Invalid audience");
}

void check_issuer(const json::Json& claims, const std::string& expected) {
  const auto found = claims.find("iss");
  if (found == claims.end()) throw InvalidTokenError("Token is missing the \"iss\" claim");
  if (!found->is_string() || found->get_ref<const std::string&>() != expected)
    throw InvalidTokenError("Invalid issuer");
}

struct Segments {
  std::string_view header;
  std::string_view payload;
  std::string_view signature;
  std::string_view signing_input;
};

// For "aa.bb.cc" the dots are at 2 and 5, giving "aa", "bb", "cc" and the signing input "aa.bb".
// Exactly two dots are accepted. Empty segments pass here and are left to the decoding steps. The
// views point into the token, which must outlive them.
Segments segments_of(std::string_view token) {
  if (token.size() > MAX_TOKEN_LENGTH) throw InvalidTokenError("Token is too long");
  const auto first = token.find('.');
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    throw InvalidTokenError("Not enough segments");
  return Segments{token.substr(0, first), token.substr(first + 1, second - first - 1), token.substr(second + 1),
                  token.substr(0, second)};
}

// The header's "alg" when it is one of the algorithms and one we can verify.
std::string allowed_algorithm(const json::Json& header, const std::vector<std::string>& algorithms) {
  const auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string()) throw InvalidTokenError("The token names no algorithm");
  const std::string& algorithm = alg->get_ref<const std::string&>();
  // An algorithm without a digest, such as "none", is refused even if the caller lists it, so
  // digest_for cannot return null for a name that passed.
  if (!digest_for(algorithm) || std::find(algorithms.begin(), algorithms.end(), algorithm) == algorithms.end())
    throw InvalidTokenError("The specified alg value is not allowed");
  return algorithm;
}

}  // namespace

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Decodes without checking the signature or the algorithm, so the result proves nothing about who
// made the token.
JwtParts split_jwt(std::string_view token) {
  const Segments segments = segments_of(token);
  JwtParts parts;
  parts.header = segment_object(segments.header, "header");
  parts.payload = segment_object(segments.payload, "payload");
  parts.signing_input = segments.signing_input;
  parts.signature = segment_bytes(segments.signature, "crypto");
  return parts;
}

// Expiry is tested first, so a token that is both expired and meant for another audience reports
// the expiry. At now = 100 an exp of 100 has already expired, while an iat or nbf of 100 is
// accepted. An absent time claim passes, but a missing "aud" or "iss" fails once the caller
// expects one.
void check_claims(const json::Json& claims, const JwtChecks& checks) {
  if (const auto exp = time_claim(claims, "exp", "Expiration Time claim (exp) must be an integer.");
      exp && *exp <= checks.now)
    throw ExpiredSignatureError("Signature has expired");
  if (const auto iat = time_claim(claims, "iat", "Issued At claim (iat) must be an integer."); iat && *iat > checks.now)
    throw InvalidTokenError("The token is not yet valid (iat)");
  if (const auto nbf = time_claim(claims, "nbf", "Not Before claim (nbf) must be an integer.");
      nbf && *nbf > checks.now)
    throw InvalidTokenError("The token is not yet valid (nbf)");
  if (!checks.audience.empty()) check_audience(claims, checks.audience);
  if (checks.issuer) check_issuer(claims, *checks.issuer);
}

JwtHeader read_jwt_header(std::string_view token, const std::vector<std::string>& algorithms) {
  const Segments segments = segments_of(token);
  const json::Json header = segment_object(segments.header, "header");
  JwtHeader read{.algorithm = allowed_algorithm(header, algorithms), .kid = std::nullopt};
  if (const auto kid = header.find("kid"); kid != header.end()) {
    if (!kid->is_string()) throw InvalidTokenError("Key ID header parameter must be a string");
    read.kid = kid->get<std::string>();
  }
  (void)segment_bytes(segments.payload, "payload");
  (void)segment_bytes(segments.signature, "crypto");
  return read;
}

SignedClaims verify_signature(std::string_view token, const RsaKey& key, const std::vector<std::string>& algorithms) {
  const Segments segments = segments_of(token);
  const json::Json header = segment_object(segments.header, "header");
  const std::string algorithm = allowed_algorithm(header, algorithms);
  const EVP_MD* digest = digest_for(algorithm);
  // The signature covers the encoded text as received, so the segments are hashed as they stand
  // and not re-encoded from parsed JSON.
  if (!signature_matches(key, digest, segments.signing_input, segment_bytes(segments.signature, "crypto")))
    throw InvalidTokenError("Signature verification failed");
  // Read only once the signature is the key's: nothing of an unsigned payload is ever parsed.
  return SignedClaims{algorithm, segment_object(segments.payload, "payload")};
}

json::Json verify_jwt(std::string_view token, const RsaKey& key, const JwtChecks& checks) {
  SignedClaims verified = verify_signature(token, key, checks.algorithms);
  check_claims(verified.claims, checks);
  // A member is not moved implicitly on return, so without std::move the claims would be copied.
  return std::move(verified.claims);
}

std::string sign_jwt(const json::Json& claims, const RsaKey& key, const json::Json& extra_header,
                     std::string_view algorithm) {
  const EVP_MD* digest = digest_for(algorithm);
  if (!digest) throw std::invalid_argument("cannot sign with the algorithm " + std::string(algorithm));
  if (!key.has_private()) throw InvalidKeyError("A public key cannot sign.");
  json::Json header{{"alg", algorithm}, {"typ", "JWT"}};
  for (const auto& [name, value] : extra_header.items()) header[name] = value;
  const std::string input = base64::encode_urlsafe_unpadded(json::compact(header)) + "." +
                            base64::encode_urlsafe_unpadded(json::compact(claims));
  MdContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(input.data());
  // With a null buffer EVP_DigestSign only reports the largest size the signature can take; the
  // second call writes it and sets the real length, to which the string is then cut.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, digest, nullptr, key.native()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, data, input.size()) != 1) {
    ERR_clear_error();
    throw std::runtime_error("cannot sign a token");
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data, input.size()) !=
      1) {
    ERR_clear_error();
    throw std::runtime_error("cannot sign a token");
  }
  signature.resize(length);
  return input + "." + base64::encode_urlsafe_unpadded(signature);
}

}  // namespace qor::iam

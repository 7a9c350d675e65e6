// When the realm's key set is fetched: once for the first token, again for a key id not seen
// before (a rotation) but at most once a minute, never for a token that cannot be read, and
// not while a failed fetch is remembered.
#include "iam/auth/realm_keys.hpp"
#include "iam/auth/iam_exception.hpp"
#include "iam/auth/jwt_errors.hpp"
#include "iam/auth/token_encoding.hpp"
#include "realm_keys.hpp"
#include "scripted_transport.hpp"
#include "support/env_guard.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace qor::iam {
namespace {

json::Json jwk_of(const RsaKey& key, const std::string& kid) {
  json::Json jwk{{"kid", kid}, {"alg", "RS256"}, {"use", "sig"}};
  jwk.update(key.public_jwk());
  return jwk;
}

std::string key_set(std::initializer_list<std::pair<const RsaKey*, std::string>> keys) {
  json::Json list = json::Json::array();
  for (const auto& [key, kid] : keys) list.push_back(jwk_of(*key, kid));
  return json::compact(json::Json{{"keys", list}});
}

std::string token_signed_by(const RsaKey& key, std::optional<std::string> kid) {
  TokenDraft draft = test::realm_token();
  draft.private_key = key.private_pem();
  draft.key_id = std::move(kid);
  return create_rs256_token(draft);
}

// A realm whose key set the test changes, and a clock the test moves.
struct Realm {
  qor::test::EnvGuard environment;
  std::shared_ptr<test::ScriptedTransport> transport = std::make_shared<test::ScriptedTransport>();
  std::atomic<double> now{1000};
  TokenEncoding encoding = [this] {
    environment.unset("KEYCLOAK_PUBLIC_KEY");
    return TokenEncoding(nullptr, AuthConfig::build("http://kc:4652/auth", "qor", std::nullopt, test::ISSUER), 5,
                         {.http_args = {.transport = transport}}, {.clock = [this] { return now.load(); }});
  }();

  void publish(const std::string& keys) { transport->script({test::reply(200, keys)}); }
  std::size_t fetches() const { return transport->sent().size(); }
  std::string decode(const std::string& token) const {
    try {
      encoding.decode_token(token);
      return "accepted";
    } catch (const AuthenticationException& error) {
      return error.detail().value_or("");
    } catch (const std::exception& error) {
      return error.what();
    }
  }
};

TEST(RealmKeys, TheTokensKidPicksTheKeyAndANewKidFetchesTheSetAgain) {
  Realm realm;
  realm.publish(key_set({{&test::realm_key(), "k1"}, {&test::other_key(), "k2"}}));
  EXPECT_EQ(realm.decode(token_signed_by(test::other_key(), "k2")), "accepted") << "the second key by its kid";
  EXPECT_EQ(realm.decode(token_signed_by(test::realm_key(), "k1")), "accepted");
  EXPECT_EQ(realm.decode(token_signed_by(test::realm_key(), std::nullopt)), "accepted") << "no kid: the first key";
  EXPECT_EQ(realm.decode(token_signed_by(test::other_key(), std::nullopt)), "token is invalid");
  EXPECT_EQ(realm.decode(token_signed_by(test::realm_key(), "k2")), "token is invalid") << "the kid's key only";
  EXPECT_EQ(realm.fetches(), 1u);

  // The realm rotates: its new key signs the tokens.
  static const RsaKey rotated = RsaKey::generate(2048);
  realm.publish(key_set({{&rotated, "k3"}}));
  realm.now = realm.now + 61;
  EXPECT_EQ(realm.decode(token_signed_by(rotated, "k3")), "accepted");
  EXPECT_EQ(realm.fetches(), 2u);
  EXPECT_EQ(realm.decode(token_signed_by(rotated, "k3")), "accepted");
  EXPECT_EQ(realm.fetches(), 2u) << "a known kid is served from memory";
}

TEST(RealmKeys, UnknownKidsFetchAtMostOnceAMinute) {
  Realm realm;
  realm.publish(key_set({{&test::realm_key(), "k1"}}));
  EXPECT_EQ(realm.decode(token_signed_by(test::realm_key(), "k1")), "accepted");
  realm.now = realm.now + 61;
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(realm.decode(token_signed_by(test::other_key(), "unknown-" + std::to_string(i))), "token is invalid");
    realm.now = realm.now + 1;
  }
  EXPECT_EQ(realm.fetches(), 2u) << "one fetch in these twenty seconds";
  realm.now = realm.now + 41;
  EXPECT_EQ(realm.decode(token_signed_by(test::other_key(), "unknown-late")), "token is invalid");
  EXPECT_EQ(realm.fetches(), 3u) << "a minute later, one more";
}

TEST(RealmKeys, ATokenThatCannotBeReadFetchesNothing) {
  Realm realm;
  realm.publish(key_set({{&test::realm_key(), "k1"}}));
  const std::string good = token_signed_by(test::realm_key(), "k1");
  const std::string header = good.substr(0, good.find('.'));
  for (const std::string& token :
       {std::string("garbage"), std::string("a.b"), header + ".@@@." + good.substr(good.rfind('.') + 1),
        good.substr(0, good.rfind('.') + 1) + "@@@", std::string("eyJhbGciOiJub25lIn0.e30."),
        std::string("eyJhbGciOiJIUzI1NiJ9.e30.c2ln"), std::string("eyJhbGciOiJSUzI1NiIsImtpZCI6MX0.e30.c2ln")}) {
    EXPECT_EQ(realm.decode(token), "token is invalid") << token;
  }
  EXPECT_EQ(realm.fetches(), 0u);
}

TEST(RealmKeys, AFailedFetchIsRememberedForTenSeconds) {
  Realm realm;
  realm.transport->script({test::reply(503, "down"), test::reply(200, key_set({{&test::realm_key(), "k1"}}))});
  const std::string token = token_signed_by(test::realm_key(), "k1");
  qor::test::LogCapture log;
  EXPECT_NE(realm.decode(token), "accepted");
  for (int i = 0; i < 9; ++i) {
    realm.now = realm.now + 1;
    EXPECT_NE(realm.decode(token), "accepted");
  }
  EXPECT_EQ(realm.fetches(), 1u);
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("Failed to get Keycloak public key") != std::string::npos;
                          }),
            1)
      << "the failure is logged once: " << log.text();
  realm.now = realm.now + 1.5;
  EXPECT_EQ(realm.decode(token), "accepted");
  EXPECT_EQ(realm.fetches(), 2u);
}

TEST(RealmKeys, ThreadsMeetingANewKidTogetherShareOneFetch) {
  Realm realm;
  realm.publish(key_set({{&test::realm_key(), "k1"}}));
  const std::string token = token_signed_by(test::realm_key(), "k1");
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { accepted += realm.decode(token) == "accepted" ? 1 : 0; });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(accepted, 8);
  EXPECT_EQ(realm.fetches(), 1u);
}

}  // namespace
}  // namespace qor::iam

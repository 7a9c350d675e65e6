// What a server can make the HTTP layer hold and follow: bodies are limited once decoded (a
// compressed answer grows a thousandfold), identity answers more tightly than the rest, and
// redirects are few and never lead from TLS to plain HTTP.
#include "iam/auth/authenticated_client.hpp"
#include "iam/auth/token_encoding.hpp"
#include "iam/auth/token_manager.hpp"
#include "running_sandbox.hpp"
#include "support/temp_dir.hpp"
#include "utils/http_error.hpp"
#include "utils/http_session.hpp"

#include <gtest/gtest.h>

namespace qor::test {
namespace {

constexpr std::size_t MIB = std::size_t{1} << 20;

json::Json plain_answer_rule(const std::string& path, int status, const std::string& body) {
  return json::Json{{"path", path}, {"status", status}, {"body", body}};
}

// The size of the body the session kept, or -1 when it refused the answer as too large.
long long kept_bytes(const utils::HttpSession& session, const utils::HttpRequest& request) {
  try {
    // Other exceptions are not caught here, so a failed connection fails the test and does not
    // pass for a refused answer.
    return static_cast<long long>(session.send(request).body.size());
  } catch (const utils::ResponseTooLarge& error) {
    EXPECT_NE(std::string(error.what()).find("is larger than"), std::string::npos) << error.what();
    return -1;
  }
}

TEST(BoundedAnswers, ASessionKeepsNoBodyBeyondItsLimitHoweverTheServerCompressesIt) {
  RunningSandbox sandbox;
  utils::SessionOptions options;
  // Small enough that cases of one byte more or less are cheap to send.
  options.max_body_bytes = 4096;
  const auto session = utils::create_requests_session(true, std::nullopt, std::move(options));
  // Each row gives the answer to send, a limit for the single request and the size expected to be
  // kept. In the last row 200 bytes would fit the session's 4096 but not the request's own 100, so
  // the tighter limit decides.
  const struct {
    const char* name;
    json::Json rule;
    std::optional<std::size_t> request_limit;
    long long kept;
  } cases[] = {
      {"plain, at the limit", plain_answer_rule("/limit", 200, std::string(4096, 'a')), std::nullopt, 4096},
      {"plain, one byte more", plain_answer_rule("/limit", 200, std::string(4097, 'a')), std::nullopt, -1},
      {"an error status's body too", plain_answer_rule("/limit", 500, std::string(5000, 'e')), std::nullopt, -1},
      {"compressed, at the limit", gzip_answer_rule("/limit", 200, std::string(4096, '\0')), std::nullopt, 4096},
      {"compressed, a mebibyte once decoded", gzip_answer_rule("/limit", 200, std::string(MIB, '\0')), std::nullopt,
       -1},
      {"the request's own limit", plain_answer_rule("/limit", 200, std::string(200, 'a')), 100, -1},
  };
  for (const auto& c : cases) {
    sandbox.add_fault(c.rule);
    utils::HttpRequest request;
    request.url = sandbox.url() + "/limit";
    // Without a value the session's limit applies.
    request.max_body_bytes = c.request_limit;
    EXPECT_EQ(kept_bytes(*session, request), c.kept) << c.name;
  }
}

TEST(BoundedAnswers, TheSessionsOwnLimitRefusesACompressionBomb) {
  RunningSandbox sandbox;
  // 65 MiB of zeros travel as some 65 KB.
  sandbox.add_fault(gzip_answer_rule("/bomb", 200, std::string(65 * MIB, '\0')));
  utils::HttpRequest request;
  request.url = sandbox.url() + "/bomb";
  // Neither the session nor the request is given a limit, so the refusal comes from the session's
  // default. It counts the decoded bytes; the 65 KB on the wire would be no reason to refuse.
  EXPECT_EQ(kept_bytes(*utils::create_requests_session(), request), -1);
}

TEST(BoundedAnswers, IdentityAnswersHoldAtMostOneMebibyte) {
  RunningSandbox sandbox;
  // A token answer that can be made as large as wanted through a member the client has no use for.
  // The blanks compress well, so it is the decoded size that is being tested.
  const auto token_answer = [](std::size_t padding) {
    return json::compact(
        json::Json{{"access_token", "a.b.c"}, {"expires_in", 300}, {"pad", std::string(padding, ' ')}});
  };
  const std::string token_path = "/realms/" + REALM + "/protocol/openid-connect/token";
  // The 1024 bytes below the mebibyte leave room for the other members, so the first answer stays
  // under the limit as a whole; the second is about twice the limit.
  for (const auto& [padding, accepted] : {std::pair{MIB - 1024, true}, std::pair{2 * MIB, false}}) {
    sandbox.add_fault(gzip_answer_rule(token_path, 200, token_answer(padding)));
    auto config = iam::AuthConfig::from_token_url(sandbox.token_url());
    const auto realm = config.KEYCLOAK_REALM;
    // A new manager for each round has no token yet and must ask the sandbox, so the second round
    // cannot succeed with the token of the first.
    const auto manager =
        iam::TokenManager::client_credentials_grant(CLIENT_ID, CLIENT_SECRET, {.config = config, .realm = realm});
    if (accepted) {
      // "a.b.c" is no real token; the manager hands it out as received, and checking is left to
      // the decoding side.
      EXPECT_EQ(manager->access_token(), "a.b.c") << padding;
    } else {
      EXPECT_THROW(manager->access_token(), utils::ResponseTooLarge) << padding;
    }
  }

  // The key set of a service's token check, likewise.
  const std::string certs_path = "/realms/" + REALM + "/protocol/openid-connect/certs";
  // The text is valid JSON with an empty key list, padded to over 2 MiB, so that its size is what
  // stands out about it.
  sandbox.add_fault(gzip_answer_rule(certs_path, 200, R"({"keys": [], "pad": ")" + std::string(2 * MIB, ' ') + "\"}"));
  // Building the encoding does not yet fetch the keys; the oversized answer is met in
  // decode_token() below.
  const iam::TokenEncoding encoding(
      nullptr, iam::AuthConfig::build(sandbox.url(), REALM, std::nullopt, sandbox.url() + "/realms/" + REALM));
  auto config = iam::AuthConfig::from_token_url(sandbox.token_url());
  const auto realm = config.KEYCLOAK_REALM;
  // A token issued by the sandbox itself, fetched without padding, so that decoding gets as far as
  // asking for the key set.
  const std::string token =
      iam::TokenManager::client_credentials_grant(CLIENT_ID, CLIENT_SECRET, {.config = config, .realm = realm})
          ->access_token();
  EXPECT_THROW(encoding.decode_token(token), utils::ResponseTooLarge);

  // A service's own API answers through an authenticated client as much as any REST answer.
  sandbox.add_fault(gzip_answer_rule("/large", 200, std::string(2 * MIB, 'x')));
  iam::AuthClient client(sandbox.url(), iam::TokenManager::client_credentials_grant(
                                            CLIENT_ID, CLIENT_SECRET, {.config = config, .realm = realm}));
  // The same 2 MiB that were refused as a token and as a key set pass here, and the body arrives
  // complete.
  EXPECT_EQ(client.get_http_client()->get("/large").body.size(), 2 * MIB);
}

TEST(BoundedAnswers, RedirectsAreFewAndNeverLeadFromTlsToPlainHttp) {
  TempDir dir;
  RunningSandbox plain;
  RunningSandbox tls({}, dir / "tls");
  const auto session = utils::create_requests_session(false);
  // The fault answers `count` requests for the path with a redirect, after which the sandbox's own
  // page is served again.
  const auto redirect = [](const std::string& from, const std::string& to, int count) {
    return json::Json{{"path", from}, {"status", 302}, {"count", count}, {"headers", {{"Location", to}}}};
  };
  const std::string realm_page = "/realms/" + REALM;
  // Gives -1 for a redirect the session will not follow, which keeps it apart from any real
  // status.
  const auto status_of = [&](const std::string& url) {
    try {
      return session->get(url).status_code;
    } catch (const utils::RequestError&) {
      return -1;
    }
  };

  // The page redirects to itself: ten requests get a 302, and the eleventh reaches the page and
  // its 200.
  plain.add_fault(redirect(realm_page, plain.url() + realm_page, 10));
  EXPECT_EQ(status_of(plain.url() + realm_page), 200) << "ten redirects are followed";
  // Now the eleventh request gets a 302 too, which would be one redirect too many. That also uses
  // up the fault, so nothing of it is left for the checks below.
  plain.add_fault(redirect(realm_page, plain.url() + realm_page, 11));
  EXPECT_EQ(status_of(plain.url() + realm_page), -1) << "the eleventh is not";

  // Forgets the requests made so far, so that the list below can show whether the refused redirect
  // caused one.
  plain.clear_requests();
  tls.add_fault(redirect(realm_page, plain.url() + realm_page, 1));
  EXPECT_EQ(status_of(tls.url() + realm_page), -1) << "from TLS down to plain HTTP";
  // An error alone could also come after the plain server was contacted; the empty list shows that
  // the session stopped before sending it anything.
  EXPECT_TRUE(plain.requests().empty()) << plain.requests().dump();

  // The opposite direction is allowed, so it is the loss of TLS that is refused and not the change
  // of scheme as such.
  plain.add_fault(redirect(realm_page, tls.url() + realm_page, 1));
  EXPECT_EQ(status_of(plain.url() + realm_page), 200) << "from plain HTTP up to TLS";
}

}  // namespace
}  // namespace qor::test

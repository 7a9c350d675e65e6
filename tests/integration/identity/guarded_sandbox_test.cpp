// The sandbox's endpoints behind the identity library's guards: who gets in, and what a refusal
// looks like; and the library's token decoding against the sandbox's realm and key set.
#include "iam/auth/authenticated_client.hpp"
#include "iam/auth/iam_exception.hpp"
#include "iam/auth/token_encoding.hpp"
#include "iam/auth/token_manager.hpp"
#include "running_sandbox.hpp"
#include "utils/http_error.hpp"

#include <gtest/gtest.h>

namespace qor::test {
namespace {

const std::string VIEWER_ID = "viewer:lab";
const std::string NOBODY_ID = "nobody";
const std::string ASSETS = "/asset_manager/api/v1/assets";

// Logs a client in through the sandbox's own token URL, which also supplies the realm. Each
// sandbox therefore yields tokens of its own realm, even for the same id and secret.
std::shared_ptr<iam::TokenManager> manager_of(const RunningSandbox& sandbox, const std::string& client_id,
                                              const std::string& secret) {
  auto config = iam::AuthConfig::from_token_url(sandbox.token_url());
  // Copied out before `config` is moved: the initializers below run in order, so reading the realm
  // there would read a moved-from object.
  auto realm = config.KEYCLOAK_REALM;
  return iam::TokenManager::client_credentials_grant(client_id, secret, {.config = std::move(config), .realm = realm});
}

// Status and body of a request with the token (none: no "Authorization" header).
std::pair<int, std::string> call(const RunningSandbox& sandbox, const std::string& method, const std::string& path,
                                 const std::optional<std::string>& token) {
  // The request goes out without a token manager, so the token is sent exactly as given and a 401
  // comes back to the test instead of setting off a renewal.
  utils::HttpRequest request;
  request.method = method;
  request.url = sandbox.url() + path;
  if (token) request.headers.set("Authorization", "Bearer " + *token);
  const auto response = utils::create_requests_session()->send(request);
  return {response.status_code, response.body};
}

// Refusals are compared as whole strings, so key order and spacing count too. Both 401 bodies
// differ in title and detail: a missing token is told apart from a bad one.
const std::string NO_TOKEN =
    R"({"status":401,"title":"Unauthorized","detail":"No token provided","type":"error/authorization"})";
const std::string INVALID =
    R"({"status":401,"title":"Authentication Failure","detail":"token is invalid","type":"error/authorization"})";
const std::string DENIED =
    R"({"status":403,"title":"Forbidden","detail":"Access denied","type":"error/authorization"})";

// gtest builds the fixture anew for each test, so the request log and identity settings of one
// test don't reach the next.
class GuardedSandbox : public ::testing::Test {
 protected:
  // Id, secret and role are joined by colons, though ids and roles may hold colons themselves: the
  // viewer's argument reads "viewer:lab:pw-v:qor:asset:view".
  GuardedSandbox() : sandbox({"--client", VIEWER_ID + ":pw-v:qor:asset:view", "--client", NOBODY_ID + ":pw-n:none"}) {}

  RunningSandbox sandbox;
};

TEST_F(GuardedSandbox, EveryGuardedEndpointRefusesARequestWithoutToken) {
  for (const char* path :
       {"/ai/auth", "/spaces/api/v1/spaces", "/asset_manager/api/v1/assets", "/asset_manager/api/v1/ping"}) {
    EXPECT_EQ(call(sandbox, "GET", path, std::nullopt), std::make_pair(401, NO_TOKEN)) << path;
  }
  EXPECT_EQ(call(sandbox, "POST", ASSETS, std::nullopt), std::make_pair(401, NO_TOKEN));
  const auto logged = sandbox.requests("/ai/auth");
  // Stops the test here if the log is empty, since the next line indexes into it. The loop above
  // called this path once.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["status"], 401);
}

TEST_F(GuardedSandbox, AssetReadsNeedTheViewRoleAndWritesTheManageRole) {
  const std::string agent = manager_of(sandbox, CLIENT_ID, CLIENT_SECRET)->access_token();
  const std::string viewer = manager_of(sandbox, VIEWER_ID, "pw-v")->access_token();
  const std::string nobody = manager_of(sandbox, NOBODY_ID, "pw-n")->access_token();
  // No asset is created in this test, so a 404 for this id means that the request got past the
  // role check.
  const std::string no_such_asset = ASSETS + "/1b4e28ba-2fa1-41d2-883f-0016d3cca427";

  EXPECT_EQ(call(sandbox, "GET", ASSETS, agent).first, 200);
  EXPECT_EQ(call(sandbox, "GET", ASSETS, viewer).first, 200);
  EXPECT_EQ(call(sandbox, "GET", ASSETS, nobody), std::make_pair(403, DENIED));

  EXPECT_EQ(call(sandbox, "DELETE", no_such_asset, agent).first, 404);  // past the guard
  // The viewer gets 403 where the agent got 404: the role is checked before the asset is looked
  // up, so a refusal doesn't tell whether the id exists.
  EXPECT_EQ(call(sandbox, "DELETE", no_such_asset, viewer), std::make_pair(403, DENIED));
  // Sent without a body, like the agent's request below, yet answered 403 and not 400: the role
  // check also comes before the body is looked at.
  EXPECT_EQ(call(sandbox, "POST", ASSETS, viewer), std::make_pair(403, DENIED));
  EXPECT_EQ(call(sandbox, "POST", ASSETS, agent).first, 400);  // past the guard: no upload in the body

  // Spaces and the token check want a live token of the realm, whatever its roles.
  EXPECT_EQ(call(sandbox, "GET", "/spaces/api/v1/spaces", nobody).first, 200);
  EXPECT_EQ(call(sandbox, "GET", "/ai/auth", nobody).first, 200);
}

TEST_F(GuardedSandbox, TokensThatAreNotLiveAccessTokensOfTheRealmAreInvalid) {
  RunningSandbox other_realm;
  const auto manager = manager_of(sandbox, CLIENT_ID, CLIENT_SECRET);
  // Same client id and secret as above, so what sets this token apart is the sandbox that issued
  // it.
  const std::string foreign = manager_of(other_realm, CLIENT_ID, CLIENT_SECRET)->access_token();
  const std::string id_token = manager->id_token().value();  // its audience is the client
  // The appended "x" lands in the signature, the last of a token's three dot-separated parts,
  // leaving header and claims as issued. "a.b.c" has the three parts but nothing decodable in
  // them.
  for (const std::string& token : {foreign, id_token, std::string("a.b.c"), manager->access_token() + "x"})
    EXPECT_EQ(call(sandbox, "GET", "/ai/auth", token), std::make_pair(401, INVALID));
}

TEST_F(GuardedSandbox, AnExpiredTokenIsToldSo) {
  // Must come before the login below, as the lifetime has to be in force when the token is issued.
  sandbox.configure_identity({{"token_lifetime", 0}});  // expired the moment it is issued
  const std::string token = manager_of(sandbox, CLIENT_ID, CLIENT_SECRET)->access_token();
  EXPECT_EQ(call(sandbox, "GET", "/spaces/api/v1/spaces", token),
            std::make_pair(401, std::string(R"({"status":401,"title":"Authentication Failure",)"
                                            R"("detail":"token has expired","type":"error/authorization"})")));
}

TEST(SandboxRealm, TokenEncodingFetchesTheKeySetOnceAndVerifiesTheRealmsTokens) {
  RunningSandbox sandbox;
  const auto manager = manager_of(sandbox, CLIENT_ID, CLIENT_SECRET);
  // Drops whatever building the manager requested, so that the count below covers the decoding
  // alone.
  sandbox.clear_requests();
  const iam::TokenEncoding encoding(manager);
  // Three decodings against one logged fetch show that the key set is kept between calls.
  for (int i = 0; i < 3; ++i) {
    const json::Json claims = encoding.decode_token(manager->access_token(), {.audience = {"qor"}});
    EXPECT_EQ(claims["azp"], CLIENT_ID);
    EXPECT_EQ(claims["resource_access"]["qor"]["roles"], json::Json::array({"qor:asset:view", "qor:asset:manage"}));
  }
  const auto fetched = sandbox.requests("/realms/qor/protocol/openid-connect/certs");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(header_of(fetched[0], "Content-Type"), "application/x-www-form-urlencoded");
}

TEST(SandboxRealm, AnUnreachableKeySetIsNoVerdictOnTheTokenAndIsTriedAgainAfterAWhile) {
  RunningSandbox sandbox;
  const auto manager = manager_of(sandbox, CLIENT_ID, CLIENT_SECRET);
  const std::string certs = "/realms/qor/protocol/openid-connect/certs";
  // Spoils one key set request; the next one to reach the sandbox is answered normally.
  sandbox.add_fault({{"path", certs}, {"status", 404}, {"count", 1}});
  double now = 1000;
  // The clock reads `now` by reference, so the test moves time on without sleeping; `now` has to
  // outlive `encoding`.
  const iam::TokenEncoding encoding(manager, std::nullopt, std::nullopt, {}, {.clock = [&now] { return now; }});
  // The failed fetch surfaces as an HTTP error, not as a statement that the token is invalid.
  EXPECT_THROW(encoding.decode_token(manager->access_token()), utils::HttpError);
  EXPECT_THROW(encoding.decode_token(manager->access_token()), utils::HttpError);  // remembered a while
  // Two failed decodings but one request: the second was answered from the remembered failure.
  EXPECT_EQ(sandbox.requests(certs).size(), 1u);
  // From 1000 to 1011, which is long enough for the failure to be forgotten.
  now += 11;
  EXPECT_NO_THROW(encoding.decode_token(manager->access_token()));  // fetched again
  EXPECT_EQ(sandbox.requests(certs).size(), 2u);
}

TEST(SandboxRealm, AnAuthClientRenewsItsTokenOnceWhenTheServiceSays401) {
  RunningSandbox sandbox;
  const auto manager = manager_of(sandbox, CLIENT_ID, CLIENT_SECRET);
  // Refuses the first call whatever its token; the repeated one reaches the real endpoint.
  sandbox.add_fault({{"path", "/spaces/api/v1/spaces"}, {"status", 401}, {"count", 1}});
  iam::AuthClient client(sandbox.url(), manager);
  const auto response = client.get_http_client()->get("/spaces/api/v1/spaces");
  EXPECT_EQ(response.status_code, 200);
  // One token for the first attempt and one for the renewal.
  EXPECT_EQ(sandbox.token_requests().size(), 2u);
  const auto sent = sandbox.requests("/spaces");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(header_of(sent[0], "Authorization"), header_of(sent[1], "Authorization"));
  // The renewed token is also the one the manager now hands out, so its other users don't go on
  // with the refused one.
  EXPECT_EQ(header_of(sent[1], "Authorization"), "Bearer " + manager->access_token());
}

}  // namespace
}  // namespace qor::test

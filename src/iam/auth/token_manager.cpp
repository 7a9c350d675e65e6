/*
 * Keeps one token set in store_ and renews it on demand. The token getters go through retrieve,
 * which under the lock checks the access token and its expiry and calls request_tokens when a new
 * set is needed. That tries the refresh grant if a refresh token is held and falls back to a new
 * grant when the refresh token is spent. Replies pass usable_token_set before they replace the
 * store, so a failed request leaves the store as it was. Eager managers make their first request
 * in the constructor, lazy ones at the first getter call.
 */
#include "iam/auth/token_manager.hpp"

#include "base/log.hpp"
#include "iam/auth/iam_exception.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace qor::iam {
namespace {

double system_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The reply as a token set, or a clear error; the reply's content never goes into the message
// since it may hold tokens.
json::Json usable_token_set(RawContent content) {
  // Checks run from the outer shape inward, since each relies on the one before: find needs an
  // object, and get_ref needs a string. An "expires_in" sent as the text "300" is refused, because
  // retrieve reads it as a number without checking again.
  auto* body = std::get_if<json::Json>(&content);
  if (!body) throw InvalidTokenResponse("The token endpoint's reply is not JSON.");
  if (!body->is_object()) throw InvalidTokenResponse("The token endpoint's reply is not a JSON object.");
  if (body->empty()) throw InvalidTokenResponse("The token endpoint's reply holds no token set.");
  const auto access = body->find(TokenManager::ACCESS_TOKEN);
  if (access == body->end() || !access->is_string() || access->get_ref<const std::string&>().empty())
    throw InvalidTokenResponse("The token endpoint's reply has no \"access_token\".");
  const auto expires_in = body->find(TokenManager::EXPIRES_IN);
  if (expires_in == body->end() || !expires_in->is_number())
    throw InvalidTokenResponse("The token endpoint's reply has no numeric \"expires_in\".");
  return std::move(*body);
}

// A member that is absent, null or of another type reads as no value, so a reply with a null
// "refresh_token" leads to a new grant next time.
std::optional<std::string> text_member(const json::Json& store, std::string_view key) {
  const auto found = store.find(key);
  if (found == store.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Both the status 400 and one of the known texts are required. The text is searched for anywhere
// in the body, so the form of the error reply does not matter; a 400 for another reason is left to
// the caller.
bool refresh_is_spent(const UnexpectedStatus& error) {
  if (error.status_code() != 400) return false;
  for (const auto failure : TokenManager::VALID_REFRESH_FAILURES) {
    if (error.content().find(failure) != std::string::npos) return true;
  }
  return false;
}

// Carries over what the manager itself needs. The realm, client_id and process_env of the options
// serve to build the credentials and are read by the factories before.
TokenManagerOptions manager_options(GrantOptions options) {
  return TokenManagerOptions{.config = std::move(options.config),
                             .lazy_init = options.lazy_init,
                             .verify_ssl = std::move(options.verify_ssl),
                             .http_args = std::move(options.http_args),
                             .clock = std::move(options.clock)};
}

}  // namespace

TokenManager::TokenManager(Credentials credentials, std::string grant_type, TokenManagerOptions options)
    : KeycloakUrl(std::move(options.config)),
      verify_ssl(std::move(options.verify_ssl)),
      credentials_(std::move(credentials)),
      grant_type_(std::move(grant_type)),
      lazy_init_(options.lazy_init),
      redirect_uri_(std::move(options.redirect_uri)),
      http_args_(std::move(options.http_args)),
      clock_(options.clock ? std::move(options.clock) : Clock(system_now)) {
  log::get()->debug("Creating connection factory for credentials: {}.", credentials_.to_string());
  // A requester given in the options wins over the lookup by grant type, which makes grant types
  // without a built-in requester possible.
  token_requester_ = options.token_requester ? std::move(options.token_requester) : requester_for_grant(grant_type_);
  if (!token_requester_) throw std::invalid_argument(fmt::format("No token requester for grant_type {}.", grant_type_));
  refresh_requester_ = std::make_shared<const RefreshTokenGrantTokenRequester>();
  if (!credentials_.suitable_for(grant_type_))
    throw std::invalid_argument(
        fmt::format("Credentials {} are not suitable for grant_type {}.", credentials_.to_string(), grant_type_));
  // A lazy manager is complete without a client, and client_ staying null is what tells
  // client_for_request to make one per request.
  if (lazy_init_) return;
  client_ = std::make_unique<NoAuthClient>(url(), ClientOptions{.verify_ssl = verify_ssl, .http_args = http_args_});
  trigger_refresh(false);
}

std::shared_ptr<TokenManager> TokenManager::kc_admin_password_grant(std::optional<std::string> username,
                                                                    std::optional<std::string> password,
                                                                    GrantOptions options) {
  // The credentials are made in a statement of their own because they read options, which the next
  // statement moves from.
  auto credentials =
      Credentials::kc_admin(std::move(username), std::move(password), options.client_id, options.process_env);
  return std::make_shared<TokenManager>(std::move(credentials), "password", manager_options(std::move(options)));
}

std::shared_ptr<TokenManager> TokenManager::realm_user_password_grant(std::string username, std::string password,
                                                                      GrantOptions options) {
  auto credentials = Credentials::realm_user(std::move(username), std::move(password), options.realm, options.client_id,
                                             options.process_env);
  return std::make_shared<TokenManager>(std::move(credentials), "password", manager_options(std::move(options)));
}

std::shared_ptr<TokenManager> TokenManager::client_credentials_grant(std::string client_id,
                                                                     std::optional<std::string> client_secret_key,
                                                                     GrantOptions options) {
  auto credentials =
      Credentials::service(std::move(client_id), std::move(client_secret_key), options.realm, options.process_env);
  return std::make_shared<TokenManager>(std::move(credentials), "client_credentials",
                                        manager_options(std::move(options)));
}

std::string TokenManager::access_token() {
  // retrieve either throws or leaves a checked, non-empty access token in the store, so the empty
  // text merely unwraps the optional.
  return retrieve(ACCESS_TOKEN).value_or("");
}

std::optional<std::string> TokenManager::id_token() {
  // Whether to renew is judged by the access token alone: if the reply held no ID token, the
  // result is nullopt and no further request is made for it.
  return retrieve(ID_TOKEN);
}

std::optional<std::string> TokenManager::refresh_token() {
  return retrieve(REFRESH_TOKEN);
}

void TokenManager::trigger_refresh(bool lazy) {
  // retrieve takes the same lock again below, which is why it must be a recursive mutex. Holding
  // it throughout keeps other threads from seeing the store between the erasures and the renewal.
  std::lock_guard guard(lock);
  store_.erase(ACCESS_TOKEN);
  store_.erase(ID_TOKEN);
  store_.erase(EXPIRES_AT);
  if (!lazy) retrieve(ACCESS_TOKEN);
}

bool TokenManager::expired() const {
  const auto expires_at = store_.find(EXPIRES_AT);
  if (expires_at == store_.end() || !expires_at->is_number()) return true;
  // With expires_at 1000 and a leeway of 20, the token is good at 979 (1 left) and expired at 980
  // (0 left). The negated comparison also makes a NaN from the clock count as expired.
  return !(expires_at->get<double>() - clock_() - leeway_seconds > 0);
}

std::optional<std::string> TokenManager::retrieve(std::string_view key) {
  log::get()->debug("TokenManager.access_token.start");
  std::lock_guard guard(lock);
  const auto held = text_member(store_, ACCESS_TOKEN);
  if (!held || held->empty() || expired()) {
    // Built aside and moved into the store at the end: if the request throws, the old refresh
    // token is still there for the next try.
    json::Json fresh = request_tokens();
    // Any number may come as "expires_in": the time is kept within what a whole number holds.
    constexpr double limit = 9e18;
    // The clock is read after the reply has come. At 1000.4 an "expires_in" of 300 gives 1300.4,
    // stored as 1300. The limit stays below the largest 64-bit integer, about 9.22e18, as
    // converting a larger double would be undefined.
    const double expires_at = std::clamp(clock_() + fresh[EXPIRES_IN].get<double>(), -limit, limit);
    fresh[EXPIRES_AT] = static_cast<long long>(std::nearbyint(expires_at));
    // Replaces the whole set, so a refresh token that the new reply does not repeat is gone and
    // the next renewal is a new grant.
    store_ = std::move(fresh);
  }
  return text_member(store_, key);
}

Client& TokenManager::client_for_request(std::optional<NoAuthClient>& lazy_client) {
  if (client_) return *client_;
  // Made in the caller's optional, so that the returned reference outlives this function.
  lazy_client.emplace(url(), ClientOptions{.verify_ssl = verify_ssl, .http_args = http_args_});
  return *lazy_client;
}

json::Json TokenManager::new_grant(Client& client) {
  return usable_token_set(token_requester_->new_tokens(credentials_, url(), redirect_uri_, client));
}

json::Json TokenManager::request_tokens() {
  std::optional<NoAuthClient> lazy_client;  // a lazy manager's client lives for this request only
  Client& client = client_for_request(lazy_client);
  const auto refresh = text_member(store_, REFRESH_TOKEN);
  if (!refresh || refresh->empty()) return new_grant(client);
  try {
    return usable_token_set(refresh_requester_->new_tokens(credentials_, url(), redirect_uri_, client, refresh));
  } catch (const UnexpectedStatus& error) {
    // Just a spent refresh token leads on to the new grant below; any other status error goes to
    // the caller with the store untouched.
    if (!refresh_is_spent(error)) throw;
  }
  return new_grant(client);
}

}  // namespace qor::iam

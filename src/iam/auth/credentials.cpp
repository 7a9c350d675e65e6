/*
 * Gathers login data from arguments and, where these are missing, from environment variables, and
 * refuses combinations that could not identify or authenticate anyone. The named constructors
 * differ only in which fields they fill and from where; they end in the same checking constructor.
 * An empty user name, password or secret counts as missing throughout.
 */
#include "iam/auth/credentials.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <stdexcept>

namespace qor::iam {
namespace {

bool filled(const std::optional<std::string>& text) {
  return text && !text->empty();
}

std::optional<std::string> lookup(const std::string& name, const Environment* process_env) {
  // A map that is passed in replaces the process environment completely: a name it lacks is
  // reported as absent, without a look at getenv. A variable set to an empty text is returned as
  // such, and callers test it with filled where that matters.
  if (process_env) {
    const auto found = process_env->find(name);
    if (found == process_env->end()) return std::nullopt;
    return found->second;
  }
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

// The argument when it holds text, else the variable.
std::optional<std::string> argument_or_variable(const std::optional<std::string>& argument, const std::string& name,
                                                const Environment* process_env) {
  return filled(argument) ? argument : lookup(name, process_env);
}

std::string shown(const std::optional<std::string>& text) {
  return text ? *text : "None";
}

std::string masked(const std::optional<std::string>& secret) {
  return filled(secret) ? "[Sensitive]" : "[Not set]";
}

}  // namespace

Credentials::Credentials(std::optional<std::string> username, std::optional<std::string> password,
                         std::optional<std::string> realm, std::string client_id,
                         std::optional<std::string> client_secret_key)
    : username_(std::move(username)),
      password_(std::move(password)),
      realm_(std::move(realm)),
      client_id_(std::move(client_id)),
      client_secret_key_(std::move(client_secret_key)) {
  // The checks read the members because the parameters have already been moved from. With the
  // default client id the first check passes even without a user name: kc_admin with neither
  // arguments nor variables has the id "admin-cli", so it is the second check, for password or
  // secret, that throws.
  if (client_id_.empty() && !filled(username_))
    throw std::invalid_argument(
        "Credentials must be created with either a client_id or a username but neither were provided.");
  if (!filled(password_) && !filled(client_secret_key_))
    throw std::invalid_argument(
        "Credentials must be created with either a password or a client_secret_key but neither were provided");
}

Credentials Credentials::kc_admin(std::optional<std::string> username, std::optional<std::string> password,
                                  std::optional<std::string> client_id, const Environment* process_env) {
  return Credentials(argument_or_variable(username, "KC_ADMIN_USER", process_env),
                     argument_or_variable(password, "KC_ADMIN_PASSWORD", process_env), std::string(MASTER_REALM),
                     filled(client_id) ? *client_id : std::string(ADMIN_CLIENT_ID));
}

Credentials Credentials::realm_user(std::string username, std::string password, std::optional<std::string> realm,
                                    std::optional<std::string> client_id, const Environment* process_env) {
  // The realm is tested for presence and the client id for text: an empty realm argument is kept
  // and the variable is not read, while an empty client id gives way to the web client's id.
  return Credentials(std::move(username), std::move(password), realm ? realm : lookup("KEYCLOAK_REALM", process_env),
                     filled(client_id) ? *client_id : std::string(KEYCLOAK_WEB_CLIENT_ID));
}

Credentials Credentials::service(std::string client_id, std::optional<std::string> client_secret_key,
                                 std::optional<std::string> realm, const Environment* process_env) {
  // There is no user name or password here, so the constructor throws when the client id is empty
  // or the secret is missing or empty.
  return Credentials(std::nullopt, std::nullopt, realm ? realm : lookup("KEYCLOAK_REALM", process_env),
                     std::move(client_id), std::move(client_secret_key));
}

bool Credentials::is_client_credentials() const {
  return filled(client_secret_key_);
}

bool Credentials::suitable_for(std::string_view grant_type) const {
  // Credentials may suit several grants: with user name, password, client id and secret present,
  // both this test and the next succeed. An unknown grant type suits none.
  if (grant_type == "password" || grant_type == "authorization_code") return filled(username_) && filled(password_);
  if (grant_type == "client_credentials") return !client_id_.empty() && filled(client_secret_key_);
  return false;
}

void Credentials::to_env_vars_for_password_grant(Environment& process_env, const Environment* defaults) const {
  const Environment empty;
  const Environment& fallback = defaults ? *defaults : empty;
  const auto from_defaults = [&](const char* name) -> std::optional<std::string> {
    const auto found = fallback.find(name);
    return found == fallback.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  const std::optional<std::string> user = filled(username_) ? username_ : from_defaults("KC_ADMIN_USER");
  const std::optional<std::string> pass = filled(password_) ? password_ : from_defaults("KC_ADMIN_PASSWORD");
  // Both values are checked before either is written, so a missing password cannot leave a new
  // user name in process_env. They are also copies, so defaults may be the same map as
  // process_env.
  if (!filled(user)) throw std::invalid_argument("missing username or KC_ADMIN_USER env var");
  if (!filled(pass)) throw std::invalid_argument("missing password or KC_ADMIN_PASSWORD env var");
  process_env["KC_ADMIN_USER"] = *user;
  process_env["KC_ADMIN_PASSWORD"] = *pass;
}

std::string Credentials::to_string() const {
  // The user name and realm appear in clear, or as "None" when absent; only the password and the
  // secret are masked.
  return fmt::format("client_id: '{}', username: '{}', realm: '{}', password: '{}', client_secret: '{}'", client_id_,
                     shown(username_), shown(realm_), masked(password_), masked(client_secret_key_));
}

}  // namespace qor::iam

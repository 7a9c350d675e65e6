/*
 * Turns the command line into the options and settings that main starts the sandbox with. The
 * arguments are read once from left to right; clients, users, spaces, faults and seed files add
 * up, while for the other options that take a value the last one wins. Defaults are filled in
 * after the loop, because only then is it known which kinds were given. Bad input throws
 * std::invalid_argument, which main answers with the usage text and exit code 2.
 */
#include "options.hpp"

#include "base/global_space.hpp"
#include "base/text.hpp"
#include "iam/auth/roles.hpp"

namespace qor::sandbox {

// Printed for --help and after a bad argument. It is kept by hand, so a change to the option chain
// in parse_options needs one here too.
const char* const USAGE =
    "usage: qor-sandbox [--port N] [--bind ADDRESS] [--tls-dir DIR] [--state DIR] [--realm NAME]\n"
    "                   [--client ID:SECRET[:ROLES]]... [--user NAME:PASSWORD]... [--space ID:NAME]...\n"
    "                   [--signing-key FILE] [--token-lifetime SECONDS] [--refresh-token-lifetime SECONDS]\n"
    "                   [--refresh-with-client-credentials] [--fault JSON]... [--seed FILE]...\n"
    "                   [--agent-script FILE] [--agent-record FILE] [--agent-flags JSON]\n"
    "       qor-sandbox --make-tls DIR\n"
    "--signing-key: the realm's private RSA key in PEM, made and written there when the file is missing\n"
    "ROLES: client roles separated by ',' (qor:asset:view,...) or 'none'; default qor:asset:view,qor:asset:manage\n";

namespace {

// Accepts 0 to 1000000000, which fits a long even where that has 32 bits. Narrower limits, such as
// the one for ports, are left to the caller.
long parse_number(const std::string& option, const std::string& value) {
  long long number = 0;
  if (!text::parse_int(value, number) || number < 0 || number > 1000000000)
    throw std::invalid_argument(option + " needs a whole number, not '" + value + "'");
  return static_cast<long>(number);
}

// Cuts at the first or the last colon, depending on which side may hold colons itself. From the
// first, "bob:a:b" gives "bob" and "a:b"; from the last, "qor:service:ai_api:s3" gives
// "qor:service:ai_api" and "s3".
std::pair<std::string, std::string> split_pair(const std::string& option, const std::string& value, bool at_last) {
  const auto colon = at_last ? value.rfind(':') : value.find(':');
  // Only the left side must have text; "name:" passes with an empty right side.
  if (colon == std::string::npos || colon == 0)
    throw std::invalid_argument(option + " needs the form A:B, not '" + value + "'");
  return {value.substr(0, colon), value.substr(colon + 1)};
}

// The client roles of a ROLES text, or none when it is not one: "none", or known client roles
// separated by ",".
std::optional<std::vector<std::string>> client_roles(std::string_view text) {
  // An empty list means a client without roles, which differs from no result: that says the text
  // is not a ROLES text at all.
  if (text == "none") return std::vector<std::string>{};
  std::vector<std::string> roles = text::split(text, ",");
  for (const auto& role : roles) {
    // One unknown role rejects the whole text, which is what lets client_account use this function
    // to test where the roles begin.
    if (!iam::roles::from_value<iam::roles::ClientRole>(role)) return std::nullopt;
  }
  return roles;
}

// ID:SECRET or ID:SECRET:ROLES. Client ids and roles hold colons ("qor:service:ai_api",
// "qor:asset:view"): the roles are the longest tail after a colon that reads as ROLES, the
// secret is what follows the last colon before them.
ClientAccount client_account(const std::string& option, const std::string& value) {
  // Going from left to right tries the longest tail first. For "app:s3:qor:asset:view" the tail
  // "s3:qor:asset:view" is no role list, but the next one, "qor:asset:view", is, which leaves
  // "app:s3" as id and secret.
  for (auto colon = value.find(':'); colon != std::string::npos; colon = value.find(':', colon + 1)) {
    const std::string head = value.substr(0, colon);
    auto roles = client_roles(std::string_view(value).substr(colon + 1));
    // The head must still hold a colon to give both id and secret. In "app:none" the tail reads as
    // ROLES but the head is just "app", so the search goes on and "none" ends up as the secret.
    if (!roles || head.find(':') == std::string::npos) continue;
    auto [id, secret] = split_pair(option, head, true);
    return ClientAccount{id, secret, std::move(*roles)};
  }
  // No roles were named, so the account keeps the default ones from its member initializer.
  auto [id, secret] = split_pair(option, value, true);
  return ClientAccount{id, secret};
}

}  // namespace

Options parse_options(const std::vector<std::string>& arguments) {
  Options options;
  // These record what the command line named, so that one --client, --user or --space replaces the
  // default of its kind instead of adding to it.
  bool clients_given = false;
  bool users_given = false;
  bool spaces_given = false;
  auto& identity = options.settings.identity;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // Options without a value must be handled before the next argument is taken below, or they
    // would swallow it. A new switch belongs here too.
    if (option == "--help" || option == "-h") {
      options.help = true;
      continue;
    }
    if (option == "--refresh-with-client-credentials") {
      identity.refresh_with_client_credentials = true;
      continue;
    }
    // From here on an option needs a value. An unknown option at the very end also stops here,
    // which is why the message names both causes.
    if (i + 1 >= arguments.size()) throw std::invalid_argument("unknown option or missing value: " + option);
    // Takes the next argument whatever it looks like, even one starting with "--", and moves the
    // loop past it.
    const std::string& value = arguments[++i];
    if (option == "--port") {
      const long port = parse_number(option, value);
      // Checked before the cast, which would otherwise wrap: 65536 would become 0.
      if (port > 65535) throw std::invalid_argument("--port must be at most 65535");
      options.port = static_cast<unsigned short>(port);
    } else if (option == "--bind") {
      options.bind_address = value;
    } else if (option == "--tls-dir") {
      options.tls_dir = value;
    } else if (option == "--make-tls") {
      options.make_tls_dir = value;
    } else if (option == "--state") {
      options.settings.state_dir = value;
    } else if (option == "--realm") {
      if (value.empty() || value.find('/') != std::string::npos) throw std::invalid_argument("--realm needs a name");
      identity.realm = value;
    } else if (option == "--client") {
      identity.clients.push_back(client_account(option, value));
      clients_given = true;
    } else if (option == "--user") {
      // Splits at the first colon, so a password may hold colons but a user name may not.
      auto [name, password] = split_pair(option, value, false);
      identity.users.push_back({name, password});
      users_given = true;
    } else if (option == "--space") {
      auto [id, name] = split_pair(option, value, false);
      options.settings.spaces.push_back({id, name});
      spaces_given = true;
    } else if (option == "--signing-key") {
      identity.signing_key_file = value;
    } else if (option == "--token-lifetime") {
      identity.token_lifetime = parse_number(option, value);
    } else if (option == "--refresh-token-lifetime") {
      identity.refresh_token_lifetime = parse_number(option, value);
    } else if (option == "--fault") {
      // A JSON syntax error is not a std::invalid_argument, so it is turned into one here to reach
      // main's handler for bad arguments. Other exceptions from reading the rule pass through
      // unchanged.
      try {
        options.settings.faults.push_back(FaultRule::from_json(json::Json::parse(value)));
      } catch (const json::Json::parse_error& error) {
        throw std::invalid_argument("--fault needs JSON: " + std::string(error.what()));
      }
    } else if (option == "--seed") {
      options.settings.seed_files.push_back(value);
    } else if (option == "--agent-script") {
      options.settings.agent_socket.script_file = value;
    } else if (option == "--agent-record") {
      options.settings.agent_socket.record_file = value;
    } else if (option == "--agent-flags") {
      try {
        options.settings.agent_socket.flags = json::Json::parse(value);
      } catch (const json::Json::parse_error& error) {
        throw std::invalid_argument("--agent-flags needs JSON: " + std::string(error.what()));
      }
    } else {
      throw std::invalid_argument("unknown option: " + option);
    }
  }
  if (!clients_given) identity.clients.push_back({"qor-agent", "qor-agent-secret"});
  // The public clients of the password grant (administration and web front end).
  for (const char* id : {"admin-cli", "qor:user_agent:web"}) {
    // Both ids are added even beside clients from the command line, unless one is already listed:
    // "--client admin-cli:s3" keeps its own secret and does not appear twice.
    const bool listed = std::any_of(identity.clients.begin(), identity.clients.end(),
                                    [&](const ClientAccount& client) { return client.id == id; });
    if (!listed) identity.clients.push_back({id, ""});
  }
  if (!users_given) identity.users.push_back({"tester", "tester-password"});
  if (!spaces_given) options.settings.spaces.push_back({std::string(GLOBAL_SPACE_ID), std::string(GLOBAL_SPACE_NAME)});
  return options;
}

}  // namespace qor::sandbox

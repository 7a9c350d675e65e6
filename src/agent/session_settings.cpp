/*
 * Turns the command line, the environment and one INI section into the settings of a session.
 * headless_session_settings runs the whole path: it checks the named file, reads it, has
 * find_environment_section pick a section, merges the sources and ends in session_settings, which
 * settles the server name and TLS. Server names are compared and stored in the form server_name_of
 * gives them, so a URL and a bare name can match.
 */
#include "agent/session_settings.hpp"

#include "base/log.hpp"
#include "base/python_repr.hpp"
#include "config/kc_settings.hpp"
#include "utils/url.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

namespace qor::agent {
namespace {

// An empty text counts as not set, the same as no value.
bool present(const config::OptionalText& value) {
  return value && !value->empty();
}

// The identity settings a fixed token makes unnecessary.
constexpr std::array<std::string_view, 3> TOKEN_MODE_OPTIONAL = {"token_url", "tvf_client_id", "tvf_client_secret"};
// Fills a missing identity setting during the merge; headless_session_settings takes it out again
// before the settings are used.
constexpr std::string_view NOT_NEEDED = "\x01not needed with a fixed token";

// A configuration file named on purpose must be there: read as empty, it would turn a mistyped
// path into a report of settings that are missing. (The default file may be missing.)
void require_named_config_file(const config::AgentSettings& args) {
  if (!args.config_file_given) return;
  // With an error code, a failing status call gives a file type to examine instead of throwing, so
  // the message below can name the path and the reason.
  std::error_code error;
  const auto status = std::filesystem::status(args.config_file, error);
  if (std::filesystem::is_regular_file(status)) return;  // the reader reports what keeps it from being read
  // The missing file is tested first, since a path that does not exist may set the error code as
  // well.
  const std::string why = status.type() == std::filesystem::file_type::not_found ? "does not exist"
                          : error                                                ? "cannot be read: " + error.message()
                                                                                 : "is not a file";
  throw SessionSettingsError("The configuration file " + text::py_repr(args.config_file) +
                             " (given with -f or QOR_AGENT_CONFIG_FILE) " + why);
}

}  // namespace

std::string server_name_of(std::string_view server_or_url) {
  if (server_or_url.find("://") == std::string_view::npos) return std::string(server_or_url);
  const utils::UrlParts parts = utils::split_url(server_or_url);
  std::string host = parts.hostname;
  // A colon inside the host name means an IPv6 address, which needs brackets to keep its colons
  // apart from the port's: host "::1" with port 8443 gives "[::1]:8443".
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return parts.port >= 0 ? host + ":" + std::to_string(parts.port) : host;
}

std::optional<std::string> find_environment_section(const config::IniConfigParser& ini,
                                                    const config::OptionalText& env_id,
                                                    const config::OptionalText& server) {
  const std::vector<std::string> sections = ini.sections();
  std::vector<std::string> candidates;
  if (present(env_id)) {
    for (const auto& section : sections) {
      if (ini.get(section, "env_id") == *env_id) candidates.push_back(section);
    }
    if (candidates.empty()) {
      if (!sections.empty())
        log::get()->warn("No section of the configuration file has env_id {}; using the environment only", *env_id);
      return std::nullopt;
    }
  } else {
    // Without an env_id, no section or a single one settles the matter and the server is not
    // looked at; with two or more, all are candidates.
    if (sections.size() <= 1) return sections.empty() ? std::nullopt : std::optional<std::string>(sections.front());
    candidates = sections;
  }
  if (candidates.size() == 1) return candidates.front();
  // The server serves to break a tie. A sole candidate was returned above even if its host_url
  // names another server.
  if (present(server)) {
    const std::string wanted = server_name_of(*server);
    std::vector<std::string> matching;
    for (const auto& section : candidates) {
      const auto host_url = ini.get(section, "host_url");
      if (host_url && server_name_of(*host_url) == wanted) matching.push_back(section);
    }
    // No match and several matches are equally undecided, and both fall through to the errors
    // below.
    if (matching.size() == 1) return matching.front();
  }
  if (!present(env_id))
    throw SessionSettingsError("The configuration file has several sections; choose one with --env-id");
  throw SessionSettingsError("Several sections of the configuration file have env_id " + *env_id +
                             "; choose one with --server");
}

config::AgentSettings session_settings(const config::AgentSettings& args, const config::KcSettings& kc_settings) {
  config::AgentSettings settings = args;
  // Must come before the server is chosen, because settings.host_url is read below as the fallback
  // for --server.
  settings.apply_kc_settings(kc_settings);
  const config::OptionalText& source = present(args.server) ? args.server : settings.host_url;
  if (!present(source)) throw SessionSettingsError("No server is set: give --server or a host_url");
  settings.server = server_name_of(*source);
  // A scheme says whether TLS is used: that of --server, else that of the host URL.
  const config::OptionalText* urls[] = {&args.server, &settings.host_url};
  for (const config::OptionalText* url : urls) {
    if (!args.ssl || !present(*url) || (*url)->find("://") == std::string::npos) continue;
    settings.ssl = utils::split_url(**url).scheme == "https";
    break;
  }
  return settings;
}

config::AgentSettings headless_session_settings(const config::AgentSettings& args) {
  require_named_config_file(args);
  config::IniConfigParser ini;
  ini.read_ini_file(args.config_file);
  const auto section = find_environment_section(ini, args.env_id, args.server);
  config::ConfigItems items = section ? ini.get_config_items_by_section(*section) : config::ConfigItems{};
  if (section) log::get()->info("Using the execution environment of section [{}] of {}", *section, args.config_file);

  config::KcSettings env = config::parse_keycloak_env_vars();
  const bool fixed_token = present(args.token);
  std::vector<std::string_view> stand_ins;
  if (fixed_token) {
    for (const auto key : TOKEN_MODE_OPTIONAL) {
      const bool in_file = std::any_of(items.begin(), items.end(),
                                       [&](const auto& item) { return item.first == key && !item.second.empty(); });
      const bool in_args = key == "token_url" && present(args.token_url);
      // A setting that the file, the arguments or the environment supplies keeps its value; the
      // placeholder is for those found nowhere.
      if (in_file || in_args || present(env[std::string(key)])) continue;
      items.emplace_back(std::string(key), std::string(NOT_NEEDED));
      stand_ins.push_back(key);
    }
  }
  config::KcSettings merged = config::merge_settings_and_env_vars(items, env, args);
  // Clears the placeholders after the merge, so that none of them reaches the session as a real
  // URL or credential.
  for (const auto key : stand_ins) merged[std::string(key)] = std::nullopt;
  return session_settings(args, merged);
}

}  // namespace qor::agent

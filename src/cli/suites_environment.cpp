/*
 * Builds the connection settings, token source and asset store client once, in the constructor,
 * and then answers from them which spaces the server offers, which one is meant and which folder
 * holds its suites. The space is settled first, because the folder lookup uses its id as the key.
 * Both lookups fall back to the window's settings, held here by value. Standard exceptions raised
 * while setting up leave as SettingsUnusable and those raised by the spaces request as
 * CommandFailed, so a caller can tell the two apart by type.
 */
#include "cli/suites_environment.hpp"

#include "agent/authenticator.hpp"
#include "agent/session_asset_manager.hpp"
#include "agent/session_settings.hpp"
#include "base/exception_chain.hpp"
#include "base/json_text.hpp"
#include "base/path_utf8.hpp"
#include "base/text.hpp"
#include "cli/suites_errors.hpp"
#include "config/verify_ssl.hpp"
#include "iam/auth/token_manager.hpp"
#include "suites/spaces_answer.hpp"
#include "suites/spaces_request.hpp"
#include "suites/suite_root_folder.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qor::cli {
namespace {

// As long as the login frame waits for the spaces.
constexpr utils::Seconds SPACES_TIMEOUT{30};

// A missing key, a value that is not text and an empty text all give nullopt, so callers can chain
// fallbacks with value_or and need no separate test for emptiness.
std::optional<std::string> member_text(const json::Json& object, const std::string& key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) return std::nullopt;
  return found->get<std::string>();
}

// A map kept as JSON text in the window's settings; an unreadable one counts as empty.
json::Json window_map(const config::PersistentData& window, std::string_view key) {
  // With exceptions turned off, text that does not parse yields a discarded value; that is no
  // object, so it ends as the empty map as well.
  const json::Json parsed = json::Json::parse(window.at(key), nullptr, false);
  return parsed.is_object() ? parsed : json::Json::object();
}

}  // namespace

SuitesEnvironment::SuitesEnvironment(const config::AgentSettings& command_line, config::PersistentData window_settings)
    : window_(std::move(window_settings)) {
  try {
    settings_ = agent::headless_session_settings(command_line);
    // A fixed token wins over a token manager. This must come before the asset manager is made, as
    // that is handed the manager, which stays null with a fixed token.
    if (!settings_.token || settings_.token->empty()) token_manager_ = agent::create_token_manager(settings_);
    asset_manager_ = agent::create_session_asset_manager(settings_, token_manager_);
  } catch (const std::exception&) {
    throw SettingsUnusable("Cannot use the execution environment: " + exception_message(std::current_exception()));
  }
}

std::string SuitesEnvironment::access_token() const {
  return token_manager_ ? token_manager_->access_token() : settings_.token.value_or("");
}

std::vector<std::pair<std::string, std::string>> SuitesEnvironment::spaces() const {
  std::string host_url = settings_.host_url && !settings_.host_url->empty()
                             ? *settings_.host_url
                             : fmt::format("{}://{}", settings_.ssl ? "https" : "http", settings_.server.value_or(""));
  while (host_url.ends_with('/')) host_url.pop_back();
  suites::SpacesAnswer answer;
  try {
    // The token is fetched inside the try as well, so a failed login is reported with the same
    // "Failed to fetch Spaces" wording as a failed request.
    const auto response =
        suites::request_spaces(host_url, access_token(), config::verify_ssl_enabled(settings_.verify_ssl),
                               settings_.certificate, SPACES_TIMEOUT);
    answer = suites::read_spaces_answer(response.status_code, response.body);
  } catch (const std::exception&) {
    throw CommandFailed("Failed to fetch Spaces: " + exception_message(std::current_exception()));
  }
  if (!answer.error.empty()) throw CommandFailed("Failed to fetch Spaces: " + answer.error);
  // An empty list counts as a failure, so callers get at least one space.
  if (answer.spaces.empty()) throw CommandFailed("Failed to fetch Spaces: No Spaces available.");
  return std::move(answer.spaces);
}

Space SuitesEnvironment::space(const std::optional<std::string>& wanted) const {
  if (wanted) {
    const auto offered = spaces();
    // An id names one space; a name is taken only when no id is the same text.
    for (const auto& [name, id] : offered) {
      if (id == *wanted) return {id, name};
    }
    for (const auto& [name, id] : offered) {
      if (name == *wanted) return {id, name};
    }
    std::vector<std::string> names;
    for (const auto& [name, id] : offered) names.push_back(name);
    throw CommandFailed(
        fmt::format("No space {} among the spaces of this environment: {}", *wanted, text::join(names, ", ")));
  }
  const json::Json last_used = window_map(window_, "lastUsedSpaceForEnvDict");
  // The record is used only when it has both id and name; half a record falls through to the
  // window's own space.
  if (const auto record = last_used.find(settings_.env_name); record != last_used.end()) {
    const auto id = member_text(*record, "space_id");
    const auto name = member_text(*record, "space_name");
    if (id && name) return {*id, *name};
  }
  return {window_.at("spaceId"), window_.at("spaceName")};
}

std::filesystem::path SuitesEnvironment::suite_root_folder(const Space& space) const {
  std::string folder = settings_.suiteRootFolder;
  if (folder.empty()) {
    const json::Json folders = window_map(window_, "spaceIdToSuiteRootFolder");
    folder = member_text(folders, space.id)
                 .value_or(member_text(folders, std::string(config::GLOBAL_SPACE_ID)).value_or(""));
  }
  if (folder.empty()) {
    throw SettingsUnusable(fmt::format(
        "No suite root folder for the space {}: give --suite-root-folder, or choose one in the window", space.name));
  }
  // Normalising comes first, so that both checks and the returned path see the same text.
  folder = suites::normalised_folder(folder);
  if (suites::is_run_folder(folder))
    throw CommandFailed(fmt::format("{} cannot be used as the suite root folder", config::VAM_RUN_FOLDER));
  if (!suites::valid_suite_root_folder(folder))
    throw CommandFailed(fmt::format("The suite root folder {} is not a folder", folder));
  return path_utf8::from_utf8(folder);
}

}  // namespace qor::cli

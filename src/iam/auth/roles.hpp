#pragma once
// The role and client vocabularies of the platform's tokens. Each is a closed set of named
// values; the text form of a member is its value (value()), and from_value() reads one back.
// They live in their own namespace because the OAuth-client vocabulary is called Client, like
// the HTTP client settings holder of the identity library.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace qor::iam::roles {

// Audiences of the platform's tokens.
enum class Audience {
  QOR,
  GENERATOR,
};

// Roles that administrators give to people.
enum class UserAssignableRole {
  QOR_ADMIN,
  QOR_USER,
  QOR_VIEWER,
  GENERATOR_USER,
  GENERATOR_ADMIN,
};

// Deprecated: the first three user-assignable roles under their old names.
enum class KeycloakRole {
  Admin,
  User,
  Viewer,
};

// OAuth clients that own client roles.
enum class Client {
  GENERATOR,
  QOR,
  IAM,
  INSTALLER,
  HOSTED_EE_PROVISIONER,
};

// Client ids of the platform's service accounts (service-to-service tokens).
enum class ServiceClient {
  AGENT_REGISTRAR,
  AI_API,
  EXEC_SERVICE,
  MODELER_SERVICE,
  NOTIFICATIONS,
  SUT,
  TEST_CONFIG_SERVICE,
  API_CLIENTS_SERVICE,
  PCS_CLIENTS_SERVICE,
};

// The web front end's client id.
enum class UserAgentClients {
  WEB,
};

// Roles found in a token under realm_access.roles.
enum class RealmRole {
  API_CLIENT,
  QOR_AGENT,
  SERVICE_ACCOUNT,
  SHARED_ADMIN,
  WEB_VIEWER,
  WEB_USER,
  WEB_ADMIN,
};

// Roles found in a token under resource_access.{client id}.roles: client, resource and action joined by ":".
enum class ClientRole {
  ACL_MANAGE,
  ACL_VIEW,
  BYPASS_ACL,
  ASSET_MANAGE,
  ASSET_VIEW,
  CLIENTS_MANAGE,
  CLIENTS_VIEW,
  COVERAGE_CONFIG_VIEW,
  COVERAGE_REPORT_VIEW,
  CREDENTIALS_MANAGE,
  CREDENTIALS_VALIDATE,
  CUSTOM_SCRIPT_CONTENTS_VIEW,
  CUSTOM_SCRIPT_MANAGE,
  CUSTOM_SCRIPT_VIEW,
  DATA_COLLECTION_MANAGE,
  DATA_COLLECTION_VIEW,
  ERROR_LOG_VIEW,
  EXECUTION_ENV_GENERATE_SECRET,
  EXECUTION_ENV_MANAGE,
  EXECUTION_ENV_VIEW,
  EXECUTION_STATUS_VIEW,
  GIT_REPOSITORY_CLONE,
  GIT_REPOSITORY_CONNECTION_MANAGE,
  GIT_REPOSITORY_GET_PASSWORD,
  GIT_REPOSITORY_MANAGE,
  GIT_REPOSITORY_VIEW,
  IAM_SMTP_CREDENTIALS_MANAGE,
  IAM_SMTP_MANAGE,
  IAM_SMTP_VIEW,
  JOURNEY_MANAGE,
  JOURNEY_VIEW,
  LOCK_MANAGE,
  MODEL_MANAGE,
  MODEL_VIEW,
  NOTIFICATIONS_MANAGE,
  NOTIFICATIONS_VIEW,
  REQUIREMENTS_TRACEABILITY_MANAGE,
  REQUIREMENTS_TRACEABILITY_UPLOAD,
  REQUIREMENTS_TRACEABILITY_VIEW,
  RUN_REPORT_MANAGE,
  RUN_REPORT_VIEW,
  SCREENSHOT_MANAGE,
  SCREENSHOT_VIEW,
  SPACES_CREATE,
  SPACES_DELETE,
  SPACES_EDIT,
  SPACES_VIEW,
  SUITE_MANAGE,
  SUITE_VIEW,
  SUT_MANAGE,
  SUT_VIEW,
  SUT_VIEW_PASSWORD,
  SUT_CONNECT,
  SYSTEM_STATUS_VIEW,
  TAG_MANAGE,
  TAG_VIEW,
  TASK_MANAGE,
  TASK_VIEW,
  TEST_CASE_MANAGE,
  TEST_CASE_VIEW,
  TEST_CONFIG_MANAGE,
  TEST_CONFIG_VIEW,
  TIMING_VIEW,
  HOSTED_EE_CREATE,
  HOSTED_EE_VIEW,
  HOSTED_EE_DELETE,
  HOSTED_SUT_CREATE,
  HOSTED_SUT_VIEW,
  HOSTED_SUT_DELETE,
  GENERATOR_REQT_SOURCE_VIEW,
  GENERATOR_REQT_SOURCE_MANAGE,
  GENERATOR_REQT_SOURCE_TRANSFER,
  GENERATOR_REQT_SOURCE_QUERY,
  GENERATOR_CONTEXT_VIEW,
  GENERATOR_CONTEXT_MANAGE,
  GENERATOR_CONTEXT_TRANSFER,
  GENERATOR_CONTEXT_QUERY,
  GENERATOR_REQUIREMENT_VIEW,
  GENERATOR_REQUIREMENT_MANAGE,
  GENERATOR_REQUIREMENT_TRANSFER,
  GENERATOR_FEATURE_VIEW,
  GENERATOR_FEATURE_MANAGE,
  GENERATOR_FEATURE_TRANSFER,
  GENERATOR_TESTCASE_VIEW,
  GENERATOR_TESTCASE_MANAGE,
  GENERATOR_TESTCASE_TRANSFER,
  GENERATOR_TEST_IMPL_VIEW,
  GENERATOR_TEST_IMPL_MANAGE,
  GENERATOR_TEST_IMPL_TRANSFER,
  GENERATOR_GENERATION_MANAGE,
  GENERATOR_TESTCASE_SOURCE_VIEW,
  GENERATOR_TESTCASE_SOURCE_MANAGE,
  GENERATOR_TESTCASE_SOURCE_TRANSFER,
  GENERATOR_REQUIREMENT_SOURCE_GROUP_MANAGE,
  GENERATOR_REQUIREMENT_SOURCE_GROUP_VIEW,
};

template <class E>
struct EnumValues;  // members with their value texts, in declaration order

template <>
struct EnumValues<Audience> {
  static const std::array<std::pair<Audience, std::string_view>, 2> entries;
};
template <>
struct EnumValues<UserAssignableRole> {
  static const std::array<std::pair<UserAssignableRole, std::string_view>, 5> entries;
};
template <>
struct EnumValues<KeycloakRole> {
  static const std::array<std::pair<KeycloakRole, std::string_view>, 3> entries;
};
template <>
struct EnumValues<Client> {
  static const std::array<std::pair<Client, std::string_view>, 5> entries;
};
template <>
struct EnumValues<ServiceClient> {
  static const std::array<std::pair<ServiceClient, std::string_view>, 9> entries;
};
template <>
struct EnumValues<UserAgentClients> {
  static const std::array<std::pair<UserAgentClients, std::string_view>, 1> entries;
};
template <>
struct EnumValues<RealmRole> {
  static const std::array<std::pair<RealmRole, std::string_view>, 7> entries;
};
template <>
struct EnumValues<ClientRole> {
  static const std::array<std::pair<ClientRole, std::string_view>, 95> entries;
};

template <class E>
inline std::string_view value(E member) {
  return EnumValues<E>::entries[static_cast<std::size_t>(member)].second;
}

template <class E>
std::optional<E> from_value(std::string_view text) {
  for (const auto& [member, member_value] : EnumValues<E>::entries) {
    if (member_value == text) return member;
  }
  return std::nullopt;
}

// The client that owns a client role: "hosted_ee:service:provisioner" for every "hosted_ee"
// role, otherwise the text before the first ":".
std::string_view client_id(ClientRole role);

}  // namespace qor::iam::roles

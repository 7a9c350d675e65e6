/*
 * Defines the tables that tie each enum member to the text it has in tokens. The value() template
 * uses a member's number as an index into its table, while from_value() scans the same table from
 * the front and compares texts, so both directions read one set of data. Row order must therefore
 * equal the enum's declaration order, and no check enforces this. client_id() builds on the role
 * table and works out the owning client from a role's text. The texts are views of string
 * literals, so the views handed out stay valid for the whole run.
 */
#include "iam/auth/roles.hpp"

namespace qor::iam::roles {

// Adding a member takes three edits that must agree: the enum, the array size in the header, and a
// row here at the same position. Too many rows fail to compile, but too few do compile: the array
// fills up with pairs of the first enum member and an empty text. The rows are constant
// expressions, so the table is ready before dynamic initializers elsewhere read it.
const std::array<std::pair<Audience, std::string_view>, 2> EnumValues<Audience>::entries{{
    {Audience::QOR, "qor"},
    {Audience::GENERATOR, "generator"},
}};

// The members' numbers carry no ranking: the qor roles run from admin down to viewer, while
// generator lists user before admin. Comparing members with < says nothing about which role grants
// more.
const std::array<std::pair<UserAssignableRole, std::string_view>, 5> EnumValues<UserAssignableRole>::entries{{
    {UserAssignableRole::QOR_ADMIN, "qor:admin"},
    {UserAssignableRole::QOR_USER, "qor:user"},
    {UserAssignableRole::QOR_VIEWER, "qor:viewer"},
    {UserAssignableRole::GENERATOR_USER, "generator:user"},
    {UserAssignableRole::GENERATOR_ADMIN, "generator:admin"},
}};

// These three texts equal the first three of UserAssignableRole, in the same order. Text and
// number both carry over: KeycloakRole::User is 1 and gives "qor:user", as
// UserAssignableRole::QOR_USER does.
const std::array<std::pair<KeycloakRole, std::string_view>, 3> EnumValues<KeycloakRole>::entries{{
    {KeycloakRole::Admin, "qor:admin"},
    {KeycloakRole::User, "qor:user"},
    {KeycloakRole::Viewer, "qor:viewer"},
}};

// Four ids are a single word that can stand before the first ":" of a role text. The provisioner's
// id itself contains colons, which is why client_id() needs a special case for it. "qor" and
// "generator" are Audience texts as well, so a bare text does not tell which enum it came from;
// the caller picks it through the template argument of from_value().
const std::array<std::pair<Client, std::string_view>, 5> EnumValues<Client>::entries{{
    {Client::GENERATOR, "generator"},
    {Client::QOR, "qor"},
    {Client::IAM, "iam"},
    {Client::INSTALLER, "installer"},
    {Client::HOSTED_EE_PROVISIONER, "hosted_ee:service:provisioner"},
}};

// A member's name does not always predict its id: EXEC_SERVICE is "qor:service:execution" and
// PCS_CLIENTS_SERVICE is "qor:service:pcs". Go through value() rather than building an id from the
// name.
const std::array<std::pair<ServiceClient, std::string_view>, 9> EnumValues<ServiceClient>::entries{{
    {ServiceClient::AGENT_REGISTRAR, "qor:service:agent_registrar"},
    {ServiceClient::AI_API, "qor:service:ai_api"},
    {ServiceClient::EXEC_SERVICE, "qor:service:execution"},
    {ServiceClient::MODELER_SERVICE, "qor:service:modeler"},
    {ServiceClient::NOTIFICATIONS, "qor:service:notifications"},
    {ServiceClient::SUT, "qor:service:sut"},
    {ServiceClient::TEST_CONFIG_SERVICE, "qor:service:test_config"},
    {ServiceClient::API_CLIENTS_SERVICE, "qor:service:api_clients"},
    {ServiceClient::PCS_CLIENTS_SERVICE, "qor:service:pcs"},
}};

// The inner braces are needed even for a single row: the outer pair opens the std::array and the
// next one its built-in array.
const std::array<std::pair<UserAgentClients, std::string_view>, 1> EnumValues<UserAgentClients>::entries{{
    {UserAgentClients::WEB, "qor:user_agent:web"},
}};

// The last three texts have no "realm_role:" prefix and are the same as the qor texts of
// UserAssignableRole, but in reverse order. Convert between the two enums by text, not by number:
// "qor:admin" is number 6 here and 0 there. The generator roles have no row, so
// from_value<RealmRole>("generator:user") gives nullopt.
const std::array<std::pair<RealmRole, std::string_view>, 7> EnumValues<RealmRole>::entries{{
    {RealmRole::API_CLIENT, "realm_role:qor:api_client"},
    {RealmRole::QOR_AGENT, "realm_role:qor:qor_agent"},
    {RealmRole::SERVICE_ACCOUNT, "realm_role:qor:service_account"},
    {RealmRole::SHARED_ADMIN, "realm_role:shared:user_admin"},
    {RealmRole::WEB_VIEWER, "qor:viewer"},
    {RealmRole::WEB_USER, "qor:user"},
    {RealmRole::WEB_ADMIN, "qor:admin"},
}};

// The texts are unique within the table, so from_value() has one possible match for each. Some
// differ from their names: BYPASS_ACL is "qor:acl:override", the GIT_REPOSITORY members use
// "repository", and the HOSTED_SUT members sit under "hosted_ee". The part before the first ":" is
// not mere decoration, because client_id() derives the owner from it; changing it moves the role
// to another client.
const std::array<std::pair<ClientRole, std::string_view>, 95> EnumValues<ClientRole>::entries{{
    {ClientRole::ACL_MANAGE, "qor:acl:manage"},
    {ClientRole::ACL_VIEW, "qor:acl:view"},
    {ClientRole::BYPASS_ACL, "qor:acl:override"},
    {ClientRole::ASSET_MANAGE, "qor:asset:manage"},
    {ClientRole::ASSET_VIEW, "qor:asset:view"},
    {ClientRole::CLIENTS_MANAGE, "qor:api_clients:manage"},
    {ClientRole::CLIENTS_VIEW, "qor:api_clients:view"},
    {ClientRole::COVERAGE_CONFIG_VIEW, "qor:coverage_config:view"},
    {ClientRole::COVERAGE_REPORT_VIEW, "qor:coverage_report:view"},
    {ClientRole::CREDENTIALS_MANAGE, "qor:credentials:manage"},
    {ClientRole::CREDENTIALS_VALIDATE, "qor:credentials:validate"},
    {ClientRole::CUSTOM_SCRIPT_CONTENTS_VIEW, "qor:custom_script_contents:view"},
    {ClientRole::CUSTOM_SCRIPT_MANAGE, "qor:custom_script:manage"},
    {ClientRole::CUSTOM_SCRIPT_VIEW, "qor:custom_script:view"},
    {ClientRole::DATA_COLLECTION_MANAGE, "qor:data_collection:manage"},
    {ClientRole::DATA_COLLECTION_VIEW, "qor:data_collection:view"},
    {ClientRole::ERROR_LOG_VIEW, "qor:error_log:view"},
    {ClientRole::EXECUTION_ENV_GENERATE_SECRET, "qor:execution_environment:generate_secret"},
    {ClientRole::EXECUTION_ENV_MANAGE, "qor:execution_environment:manage"},
    {ClientRole::EXECUTION_ENV_VIEW, "qor:execution_environment:view"},
    {ClientRole::EXECUTION_STATUS_VIEW, "qor:execution_status:view"},
    {ClientRole::GIT_REPOSITORY_CLONE, "qor:repository:clone"},
    {ClientRole::GIT_REPOSITORY_CONNECTION_MANAGE, "qor:repository:connection_manage"},
    {ClientRole::GIT_REPOSITORY_GET_PASSWORD, "qor:repository:get_password"},
    {ClientRole::GIT_REPOSITORY_MANAGE, "qor:repository:manage"},
    {ClientRole::GIT_REPOSITORY_VIEW, "qor:repository:view"},
    {ClientRole::IAM_SMTP_CREDENTIALS_MANAGE, "qor:iam:smtp:credentials:manage"},
    {ClientRole::IAM_SMTP_MANAGE, "qor:iam:smtp:manage"},
    {ClientRole::IAM_SMTP_VIEW, "qor:iam:smtp:view"},
    {ClientRole::JOURNEY_MANAGE, "qor:journey:manage"},
    {ClientRole::JOURNEY_VIEW, "qor:journey:view"},
    {ClientRole::LOCK_MANAGE, "qor:lock:manage"},
    {ClientRole::MODEL_MANAGE, "qor:model:manage"},
    {ClientRole::MODEL_VIEW, "qor:model:view"},
    {ClientRole::NOTIFICATIONS_MANAGE, "qor:notifications:manage"},
    {ClientRole::NOTIFICATIONS_VIEW, "qor:notifications:view"},
    {ClientRole::REQUIREMENTS_TRACEABILITY_MANAGE, "qor:requirements_traceability:manage"},
    {ClientRole::REQUIREMENTS_TRACEABILITY_UPLOAD, "qor:requirements_traceability:upload"},
    {ClientRole::REQUIREMENTS_TRACEABILITY_VIEW, "qor:requirements_traceability:view"},
    {ClientRole::RUN_REPORT_MANAGE, "qor:run_report:manage"},
    {ClientRole::RUN_REPORT_VIEW, "qor:run_report:view"},
    {ClientRole::SCREENSHOT_MANAGE, "qor:screenshot:manage"},
    {ClientRole::SCREENSHOT_VIEW, "qor:screenshot:view"},
    {ClientRole::SPACES_CREATE, "qor:spaces:create"},
    {ClientRole::SPACES_DELETE, "qor:spaces:delete"},
    {ClientRole::SPACES_EDIT, "qor:spaces:edit"},
    {ClientRole::SPACES_VIEW, "qor:spaces:view"},
    {ClientRole::SUITE_MANAGE, "qor:suite:manage"},
    {ClientRole::SUITE_VIEW, "qor:suite:view"},
    {ClientRole::SUT_MANAGE, "qor:sut:manage"},
    {ClientRole::SUT_VIEW, "qor:sut:view"},
    {ClientRole::SUT_VIEW_PASSWORD, "qor:sut:view_password"},
    {ClientRole::SUT_CONNECT, "qor:sut:connect"},
    {ClientRole::SYSTEM_STATUS_VIEW, "qor:system_status:view"},
    {ClientRole::TAG_MANAGE, "qor:tag:manage"},
    {ClientRole::TAG_VIEW, "qor:tag:view"},
    {ClientRole::TASK_MANAGE, "qor:task:manage"},
    {ClientRole::TASK_VIEW, "qor:task:view"},
    {ClientRole::TEST_CASE_MANAGE, "qor:test_case:manage"},
    {ClientRole::TEST_CASE_VIEW, "qor:test_case:view"},
    {ClientRole::TEST_CONFIG_MANAGE, "qor:test_config:manage"},
    {ClientRole::TEST_CONFIG_VIEW, "qor:test_config:view"},
    {ClientRole::TIMING_VIEW, "qor:timing:view"},
    {ClientRole::HOSTED_EE_CREATE, "hosted_ee:ee:create"},
    {ClientRole::HOSTED_EE_VIEW, "hosted_ee:ee:view"},
    {ClientRole::HOSTED_EE_DELETE, "hosted_ee:ee:delete"},
    {ClientRole::HOSTED_SUT_CREATE, "hosted_ee:sut:create"},
    {ClientRole::HOSTED_SUT_VIEW, "hosted_ee:sut:view"},
    {ClientRole::HOSTED_SUT_DELETE, "hosted_ee:sut:delete"},
    {ClientRole::GENERATOR_REQT_SOURCE_VIEW, "generator:reqt_source:view"},
    {ClientRole::GENERATOR_REQT_SOURCE_MANAGE, "generator:reqt_source:manage"},
    {ClientRole::GENERATOR_REQT_SOURCE_TRANSFER, "generator:reqt_source:transfer"},
    {ClientRole::GENERATOR_REQT_SOURCE_QUERY, "generator:reqt_source:query"},
    {ClientRole::GENERATOR_CONTEXT_VIEW, "generator:context:view"},
    {ClientRole::GENERATOR_CONTEXT_MANAGE, "generator:context:manage"},
    {ClientRole::GENERATOR_CONTEXT_TRANSFER, "generator:context:transfer"},
    {ClientRole::GENERATOR_CONTEXT_QUERY, "generator:context:query"},
    {ClientRole::GENERATOR_REQUIREMENT_VIEW, "generator:requirement:view"},
    {ClientRole::GENERATOR_REQUIREMENT_MANAGE, "generator:requirement:manage"},
    {ClientRole::GENERATOR_REQUIREMENT_TRANSFER, "generator:requirement:transfer"},
    {ClientRole::GENERATOR_FEATURE_VIEW, "generator:feature:view"},
    {ClientRole::GENERATOR_FEATURE_MANAGE, "generator:feature:manage"},
    {ClientRole::GENERATOR_FEATURE_TRANSFER, "generator:feature:transfer"},
    {ClientRole::GENERATOR_TESTCASE_VIEW, "generator:testcase:view"},
    {ClientRole::GENERATOR_TESTCASE_MANAGE, "generator:testcase:manage"},
    {ClientRole::GENERATOR_TESTCASE_TRANSFER, "generator:testcase:transfer"},
    {ClientRole::GENERATOR_TEST_IMPL_VIEW, "generator:test_impl:view"},
    {ClientRole::GENERATOR_TEST_IMPL_MANAGE, "generator:test_impl:manage"},
    {ClientRole::GENERATOR_TEST_IMPL_TRANSFER, "generator:test_impl:transfer"},
    {ClientRole::GENERATOR_GENERATION_MANAGE, "generator:generation:manage"},
    {ClientRole::GENERATOR_TESTCASE_SOURCE_VIEW, "generator:testcase_source:view"},
    {ClientRole::GENERATOR_TESTCASE_SOURCE_MANAGE, "generator:testcase_source:manage"},
    {ClientRole::GENERATOR_TESTCASE_SOURCE_TRANSFER, "generator:testcase_source:transfer"},
    {ClientRole::GENERATOR_REQUIREMENT_SOURCE_GROUP_MANAGE, "generator:reqt_source_group:manage"},
    {ClientRole::GENERATOR_REQUIREMENT_SOURCE_GROUP_VIEW, "generator:reqt_source_group:view"},
}};

// Works from the role's text alone, so a new role under an existing prefix needs no change here. A
// role with a new prefix gets that prefix as its client id, which should then have a row in the
// Client table.
std::string_view client_id(ClientRole role) {
  const std::string_view text = value(role);
  // Must come before the general rule. For "hosted_ee:ee:view" the cut at the first ":" would give
  // "hosted_ee", which is not the text of a Client member, instead of
  // "hosted_ee:service:provisioner".
  if (text.starts_with("hosted_ee")) return value(Client::HOSTED_EE_PROVISIONER);
  // For "generator:context:view" find gives 9 and the result is "generator". "qor:iam:smtp:view"
  // gives "qor", not "iam", since the first ":" decides. A text without ":" would come back whole,
  // because substr cuts npos down to the length.
  return text.substr(0, text.find(':'));
}

}  // namespace qor::iam::roles

#include "iam/auth/roles.hpp"

#include <gtest/gtest.h>

#include <set>

namespace qor::iam::roles {
namespace {

template <class E>
void expect_distinct_and_readable() {
  std::set<std::string_view> seen;
  for (const auto& [member, text] : EnumValues<E>::entries) {
    EXPECT_EQ(value(member), text);
    EXPECT_TRUE(seen.insert(text).second) << text;
    EXPECT_EQ(from_value<E>(text), member);
  }
}

TEST(Roles, ValuesAreDistinctAndReadBack) {
  expect_distinct_and_readable<Audience>();
  expect_distinct_and_readable<UserAssignableRole>();
  expect_distinct_and_readable<KeycloakRole>();
  expect_distinct_and_readable<Client>();
  expect_distinct_and_readable<ServiceClient>();
  expect_distinct_and_readable<UserAgentClients>();
  expect_distinct_and_readable<RealmRole>();
  expect_distinct_and_readable<ClientRole>();
  EXPECT_FALSE(from_value<ClientRole>("qor:nothing:view").has_value());
}

TEST(Roles, ClientRoleValuesJoinClientResourceAndAction) {
  EXPECT_EQ(value(ClientRole::ACL_MANAGE), "qor:acl:manage");
  EXPECT_EQ(value(ClientRole::BYPASS_ACL), "qor:acl:override");
  EXPECT_EQ(value(ClientRole::IAM_SMTP_CREDENTIALS_MANAGE), "qor:iam:smtp:credentials:manage");
  EXPECT_EQ(value(ClientRole::HOSTED_SUT_VIEW), "hosted_ee:sut:view");
  EXPECT_EQ(value(ClientRole::GENERATOR_REQUIREMENT_SOURCE_GROUP_VIEW), "generator:reqt_source_group:view");
  EXPECT_EQ(value(RealmRole::QOR_AGENT), "realm_role:qor:qor_agent");
  EXPECT_EQ(value(ServiceClient::PCS_CLIENTS_SERVICE), "qor:service:pcs");
  EXPECT_EQ(EnumValues<ClientRole>::entries.size(), 95u);
}

TEST(Roles, ClientOfAClientRole) {
  EXPECT_EQ(client_id(ClientRole::HOSTED_EE_VIEW), "hosted_ee:service:provisioner");
  EXPECT_EQ(client_id(ClientRole::GENERATOR_CONTEXT_VIEW), "generator");
  EXPECT_EQ(client_id(ClientRole::SUT_VIEW), "qor");
}

}  // namespace
}  // namespace qor::iam::roles

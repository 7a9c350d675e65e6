#include "suites/version_name.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qor::suites {
namespace {

TEST(VersionName, NamesThatMayBeUploadedAndWhyOthersMayNot) {
  const std::vector<std::string> existing = {"version-1", "version-2", "Release 3"};
  const std::string fifty(50, 'x');
  // 50 letters outside ASCII are 100 bytes, and still 50 characters.
  std::string fifty_umlauts;
  for (int i = 0; i < 50; ++i) fifty_umlauts += "\xc3\xa4";
  const struct {
    std::string name;
    std::optional<std::string> problem;
  } cases[] = {
      {"version-3", std::nullopt},
      {"", "Please enter a version name"},
      {"version-2", "Version version-2 already exists"},
      // Exact and case-sensitive: a name differing in case or in white space is another name.
      {"release 3", std::nullopt},
      {"version-2 ", std::nullopt},
      {fifty, std::nullopt},
      {fifty + "y", "Version names have at most 50 characters"},
      {fifty_umlauts, std::nullopt},
      {fifty_umlauts + "\xc3\xa4", "Version names have at most 50 characters"},
      {"release/3", "Version names cannot contain \"/\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(version_name_problem(c.name, existing), c.problem);
  }
}

}  // namespace
}  // namespace qor::suites

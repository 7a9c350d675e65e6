/*
 * Checks which text names the program's version: three development names give way to the build
 * number, while the other versions tried pass through unchanged.
 */
#include "app/version.hpp"

#include <gtest/gtest.h>

namespace qor::app {
namespace {

TEST(Version, DevelopmentVersionsShowTheBuildNumber) {
  for (const char* version : {"0.0.0", "trunk", "develop"}) {
    EXPECT_EQ(versionOrBuild(version, "15164907363"), "dev build 15164907363") << version;
  }
  EXPECT_EQ(versionOrBuild("26.2.2+8", "15164907363"), "26.2.2+8");
  // The comparison is case-sensitive, so "Develop" is not taken for "develop".
  EXPECT_EQ(versionOrBuild("Develop", "1"), "Develop");
}

TEST(Version, TheBuiltProgramCarriesItsVersionAndBuildNumber) {
  EXPECT_EQ(version_constant(), "26.2.2+8");
  EXPECT_EQ(build_number(), "15164907363");
  EXPECT_EQ(versionOrBuild(), "26.2.2+8");
}

}  // namespace
}  // namespace qor::app

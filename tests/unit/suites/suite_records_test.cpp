#include "suites/suite_records.hpp"

#include "support/env_guard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

namespace qor::suites {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

assets::Version version(const std::string& name, const std::string& created = "2026-12-16T09:14:00+00:00") {
  assets::Version v;
  v.name = name;
  v.url = "/asset/" + name;
  v.created = *assets::DateTime::parse(created);
  v.user = "alice";
  return v;
}

TEST(Suite, StateFollowsTheLocalAndRemoteVersions) {
  struct Case {
    std::optional<std::string> local;
    std::optional<std::string> remote;
    Suite::State state;
    std::string text;
  };
  const Case cases[] = {
      {"", std::nullopt, Suite::MISSING_FROM_REMOTE, "No remote version"},
      {"<UNKNOWN>", std::nullopt, Suite::MISSING_FROM_REMOTE, "No remote version"},
      {std::nullopt, "version-2", Suite::MISSING_FROM_LOCAL, "No local version"},
      {"version-1", "version-2", Suite::OUT_OF_DATE, "Out of date"},
      {"<UNKNOWN>", "version-2", Suite::OUT_OF_DATE, "Out of date"},
      {"version-2", "version-2", Suite::UP_TO_DATE, "Up to date"},
  };
  for (const auto& c : cases) {
    Suite suite{"Login.suite", c.local, std::nullopt};
    if (c.remote) suite.remote_version = version(*c.remote);
    EXPECT_EQ(suite.state(), c.state) << c.local.value_or("none") << " " << c.remote.value_or("none");
    EXPECT_EQ(suite.state_text(), c.text);
    EXPECT_EQ(suite.local_version_name(), c.local.value_or(""));
    EXPECT_EQ(suite.remote_version_name(), c.remote.value_or(""));
    EXPECT_EQ(suite.remote_version_author(), c.remote ? "alice" : "");
    EXPECT_EQ(suite.remote_version_created_at().empty(), !c.remote);
  }
}

TEST(Suite, CreationTimesAreShownInTheLocalTimeZoneOnTheTwelveHourClock) {
  test::EnvGuard env;
  struct Case {
    const char* zone;
    const char* created;
    const char* shown;
  };
  const Case cases[] = {
      {"UTC", "2026-12-16T09:14:00+00:00", "12/16/26 at 09:14 AM"},
      {"UTC", "2026-12-16T21:05:59.999Z", "12/16/26 at 09:05 PM"},
      {"UTC", "2026-12-16T00:30:00", "12/16/26 at 12:30 AM"},  // no offset: taken as UTC
      {"UTC", "2026-12-16T09:14:00+02:00", "12/16/26 at 07:14 AM"},
      {"EST5", "2026-12-16T03:00:00+00:00", "12/15/26 at 10:00 PM"},
  };
  for (const auto& c : cases) {
    env.set("TZ", c.zone);
    tzset();
    EXPECT_EQ(format_created_at(*assets::DateTime::parse(c.created)), c.shown) << c.zone << " " << c.created;
  }
  env.unset("TZ");
  tzset();
}

TEST(Folder, ListsFilesByNameAndFoldersByPlainCharacterOrder) {
  Folder top;
  top.add_file("b.script", "added");
  top.add_file("a.script", "modified");
  top.add_file("b.script", "deleted");
  top.add_folder("beta");
  top.add_folder("Alpha").add_file("x", "added");
  top.add_folder("Zed");
  EXPECT_THAT(top.get_files(),
              ElementsAre(Pair("a.script", "modified"), Pair("b.script", "added"), Pair("b.script", "deleted")));
  std::vector<std::string> names;
  for (const auto* folder : top.get_folders()) names.push_back(folder->name);
  EXPECT_THAT(names, ElementsAre("Alpha", "Zed", "beta"));
  EXPECT_EQ(&top.add_folder("Alpha"), top.get_folders()[0]) << "an existing folder is reused";
}

TEST(Folder, IsEmptyOnlyWithoutAFileAnywhereBelow) {
  Folder top;
  EXPECT_TRUE(top.is_empty());
  Folder& deep = top.add_folder("a").add_folder("b").add_folder("c");
  EXPECT_TRUE(top.is_empty()) << "folders alone hold no file";
  deep.add_file("f", "added");
  EXPECT_FALSE(top.is_empty());
}

TEST(Folder, PathsAreNormalisedAndSplitIntoFolders) {
  Folder top;
  top.add_path("Scripts/./Old/../Main.script", "modified");
  top.add_path("Scripts/Helpers/Wait for it.script", "added");
  top.add_path("SuiteInfo", "deleted");
  top.add_path("", "added");
  top.add_path(".", "added");
  EXPECT_THAT(top.get_files(), ElementsAre(Pair("SuiteInfo", "deleted")));
  ASSERT_EQ(top.get_folders().size(), 1u);
  const Folder& scripts = *top.get_folders()[0];
  EXPECT_EQ(scripts.name, "Scripts");
  EXPECT_THAT(scripts.get_files(), ElementsAre(Pair("Main.script", "modified")));
  ASSERT_EQ(scripts.get_folders().size(), 1u);
  EXPECT_THAT(scripts.get_folders()[0]->get_files(), ElementsAre(Pair("Wait for it.script", "added")));
}

TEST(Severity, ValuesAreTheTextsOfTheMessageKinds) {
  EXPECT_EQ(value_of(Severity::ERROR), "error");
  EXPECT_EQ(value_of(Severity::WARN), "warning");
  EXPECT_EQ(value_of(Severity::INFO), "informational");
}

}  // namespace
}  // namespace qor::suites

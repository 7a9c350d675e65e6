/*
 * Checks how the versions of a remote suite are stored and chosen, and how a catalog joins remote
 * and local suites. RemoteVersions keeps one version for each URL in server order;
 * local_version_name picks from it by index URL or, without one, by age. The catalog is filled by
 * name with set_local and set_remote and then asked for names, local versions and asset ids.
 * Versions come from a small builder that gives them all the same asset id.
 */
#include "suites/suite_catalog.hpp"

#include "asset_manager/common/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qor::suites {
namespace {

using ::testing::ElementsAre;

const std::string ASSET_ID = "3f2b0000-0000-4000-a000-0000000000aa";

// The creation time must be a text that parses, since the result is dereferenced directly.
assets::Version version(const std::string& name, const std::string& url, const std::string& created) {
  assets::Version v;
  v.name = name;
  v.url = url;
  v.created = *assets::DateTime::parse(created);
  v.asset.id = assets::Uuid(ASSET_ID);
  return v;
}

std::vector<std::string> names(const RemoteVersions& versions) {
  std::vector<std::string> out;
  for (const auto& v : versions.in_server_order()) out.push_back(v.name);
  return out;
}

TEST(RemoteVersions, ARepeatedUrlKeepsItsPlaceAndTakesTheLaterVersion) {
  // The third version has the URL of the first and takes over its place, so two entries remain and
  // "one again" stands before "two".
  RemoteVersions versions({version("one", "/a/1", "2026-01-01T00:00:00Z"),
                           version("two", "/a/2", "2026-01-02T00:00:00Z"),
                           version("one again", "/a/1", "2026-01-03T00:00:00Z")});
  EXPECT_THAT(names(versions), ElementsAre("one again", "two"));
  EXPECT_EQ(versions.find_url("/a/1")->name, "one again");
  EXPECT_EQ(versions.find_url("/a/3"), nullptr);
}

TEST(RemoteVersions, TheLatestIsTheNewestWithTheTieRulesOfEachUse) {
  // 02:00 at +02:00 is midnight UTC, so /a/2 and /a/3 tie only if instants are compared and not
  // texts. An older version stands last, so simply taking the last entry would fail.
  const RemoteVersions versions({version("old", "/a/1", "2026-01-01T00:00:00Z"),
                                 version("first of two", "/a/2", "2026-01-02T00:00:00Z"),
                                 // the same instant written with another offset
                                 version("second of two", "/a/3", "2026-01-02T02:00:00+02:00"),
                                 version("older", "/a/4", "2025-12-31T00:00:00Z")});
  // The list shows the last of the newest; a folder without index takes the first.
  EXPECT_EQ(versions.latest()->name, "second of two");
  EXPECT_EQ(versions.most_recently_created()->name, "first of two");
  EXPECT_EQ(RemoteVersions().latest(), nullptr);
  EXPECT_EQ(RemoteVersions().most_recently_created(), nullptr);
}

TEST(LocalVersionName, FromTheIndexUrlTheNewestVersionOrUnknown) {
  const RemoteVersions versions(
      {version("version-1", "/a/1", "2026-01-01T00:00:00Z"), version("version-2", "/a/2", "2026-01-02T00:00:00Z")});
  EXPECT_EQ(local_version_name(versions, "/a/1"), "version-1");
  EXPECT_EQ(local_version_name(versions, std::nullopt), "version-2");
  // A URL that matches no version gives the unknown name; only a missing URL falls back to the
  // newest.
  EXPECT_EQ(local_version_name(versions, "/other/9"), "<UNKNOWN>");
  EXPECT_EQ(local_version_name(RemoteVersions(), std::nullopt), "<UNKNOWN>");
}

TEST(SuiteCatalog, NamesAreSortedWithoutRegardToCase) {
  // Beta.suite is set on both sides and must be listed once, while ALPHA and alpha differ in case
  // and stay two suites.
  SuiteCatalog catalog;
  catalog.set_local("gamma.suite", "");
  catalog.set_remote("Beta.suite", RemoteVersions());
  catalog.set_local("alpha.suite", "");
  catalog.set_local("Beta.suite", "<UNKNOWN>");
  catalog.set_remote("ALPHA.suite", RemoteVersions());
  catalog.set_local("\xC3\x84rger.suite", "");  // Ärger
  catalog.set_local("\xC3\xA4pfel.suite", "");  // äpfel
  // Letters outside ASCII are folded too: with ä equal to Ä, the p of äpfel comes before the r of
  // Ärger. Names equal but for case have the capitals first.
  EXPECT_THAT(catalog.all_names(), ElementsAre("ALPHA.suite", "alpha.suite", "Beta.suite", "gamma.suite",
                                               "\xC3\xA4pfel.suite", "\xC3\x84rger.suite"));
  // The local names come in byte order instead: B is before a, and the bytes of Ä are before those
  // of ä.
  EXPECT_THAT(catalog.local_names(),
              ElementsAre("Beta.suite", "alpha.suite", "gamma.suite", "\xC3\x84rger.suite", "\xC3\xA4pfel.suite"));
  EXPECT_EQ(catalog.local_version("Beta.suite"), "<UNKNOWN>");
  // Lookup respects case: only alpha.suite is local, so ALPHA.suite has no local version.
  EXPECT_EQ(catalog.local_version("ALPHA.suite"), std::nullopt);
}

TEST(SuiteCatalog, TheAssetIdComesFromAVersionOrIsAnUnknownRemoteSuite) {
  SuiteCatalog catalog;
  catalog.set_remote("Login.suite", RemoteVersions({version("version-1", "/a/1", "2026-01-01T00:00:00Z")}));
  catalog.set_remote("Empty.suite", RemoteVersions());
  catalog.set_local("Local.suite", "");
  EXPECT_EQ(catalog.asset_id("Login.suite").str(), ASSET_ID);
  // A remote suite without versions, one that is only local and one that is absent have no version
  // to take the id from, and all three give the same error.
  for (const std::string name : {"Empty.suite", "Local.suite", "Missing.suite"}) {
    try {
      catalog.asset_id(name);
      // Reached only if no exception came; without it such a call would pass unnoticed.
      ADD_FAILURE() << name;
    } catch (const assets::AssetDoesNotExistException& error) {
      EXPECT_EQ(std::string(error.what()), "Unknown remote suite " + name);
    }
  }
}

}  // namespace
}  // namespace qor::suites

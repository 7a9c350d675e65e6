/*
 * Tests the records that travel as JSON: parse_record turns a text into a record, write_record
 * turns a record into compact text, and the cases check defaults, key order, nulls and the wording
 * of AssetManagerException. Further cases cover date-time parsing, sort order, equality and
 * hashing, and finally storing a record in a file and loading it again. The cases share constant
 * texts and small builders but no mutable state, so they can run in any order.
 */
#include "asset_manager/common/records.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <unordered_set>

namespace qor::assets {
namespace {

namespace fs = std::filesystem;

// This input differs from what write_record gives back: it holds the unknown key extra, an
// upper-case UUID, a Z offset, three fraction digits and no space_id. A test that reads and
// rewrites it therefore shows normalization, not mere copying.
const char* const VERSION_JSON = R"({
  "name": "version-2", "url": "/assets/1f0c/versions/ab12", "created": "2024-03-01T10:20:30.250Z",
  "user": "jürgen", "extra": [1, 2],
  "asset": {"name": "Login.suite", "id": "3F2B6C1E-0A4D-4B8E-9C1F-2D3E4F5A6B7C", "is_archived": false,
            "asset_type": "TVF Suite", "suite_type": "VAM"}
})";

TEST(Records, VersionReadsNestedAssetAndWritesCompactInDeclaredOrder) {
  const auto version = parse_record<Version>(VERSION_JSON);
  EXPECT_EQ(version.name, "version-2");
  EXPECT_EQ(version.asset.name, "Login.suite");
  ASSERT_TRUE(version.asset.id);
  EXPECT_EQ(version.asset.space_id.str(), GLOBAL_SPACE_ID);  // the default
  EXPECT_EQ(write_record(version),
            "{\"name\":\"version-2\",\"url\":\"/assets/1f0c/versions/ab12\","
            "\"created\":\"2024-03-01T10:20:30.250000+00:00\",\"user\":\"jürgen\","
            "\"asset\":{\"name\":\"Login.suite\",\"id\":\"3f2b6c1e-0a4d-4b8e-9c1f-2d3e4f5a6b7c\","
            "\"is_archived\":false,\"asset_type\":\"TVF Suite\",\"suite_type\":\"VAM\","
            "\"space_id\":\"910ba100-0000-4000-a000-000000000000\"}}");
  // The normalized text must still read as an equal record, even though it is not the text that
  // was first read.
  EXPECT_EQ(parse_record<Version>(write_record(version)), version);
}

TEST(Records, AssetDefaultsAndAbsentLatestVersion) {
  const auto asset = parse_record<Asset>(R"({"name": "A", "latest_version": null})");
  EXPECT_FALSE(asset.id);
  EXPECT_FALSE(asset.is_archived);
  EXPECT_EQ(asset.asset_type, AssetType::TVF_SUITE);
  EXPECT_EQ(asset.suite_type, SuiteType::VAM);
  EXPECT_FALSE(asset.latest_version);
  // Leaving latest_version out and giving it as null produce equal records, so a reader cannot
  // tell the two inputs apart.
  EXPECT_EQ(parse_record<Asset>(R"({"name": "A"})"), asset);
  // Empty optional values are written as null, not omitted, and defaults are written out in full,
  // so the output has the same keys whatever the input left out.
  EXPECT_EQ(write_record(asset),
            "{\"name\":\"A\",\"id\":null,\"is_archived\":false,\"asset_type\":\"TVF Suite\",\"suite_type\":\"VAM\","
            "\"space_id\":\"910ba100-0000-4000-a000-000000000000\",\"latest_version\":null}");
  const auto generic = parse_record<Asset>(
      R"({"name": "G", "asset_type": "Generic", "suite_type": "GIT",
          "latest_version": {"name": "v", "url": "/v/1", "created": "2024-01-01T00:00:00+02:00", "user": "u"}})");
  EXPECT_EQ(generic.asset_type, AssetType::GENERIC);
  EXPECT_EQ(generic.suite_type, SuiteType::GIT);
  ASSERT_TRUE(generic.latest_version);
  // The offset is kept as it was read; the time is not converted to UTC.
  EXPECT_EQ(generic.latest_version->created.iso_format(), "2024-01-01T00:00:00+02:00");
}

TEST(Records, IndexWritesNullsAndUnescapedUtf8) {
  // The second entry is value-initialized: its three optional texts are empty and its size is 0,
  // which gives three nulls and a zero in the output.
  Index index{"Suite", "/v/1", {{"Scripts/Über.script", std::nullopt, 12, "ab"}, {}}};
  EXPECT_EQ(write_record(index),
            "{\"asset_name\":\"Suite\",\"version_url\":\"/v/1\",\"entries\":["
            "{\"local_path\":\"Scripts/Über.script\",\"remote_path\":null,\"size\":12,\"checksum\":\"ab\"},"
            "{\"local_path\":null,\"remote_path\":null,\"size\":0,\"checksum\":null}]}");
  // Null paths and checksums must be readable as well as writable, or an index with an empty entry
  // could be stored but not loaded.
  EXPECT_EQ(parse_record<Index>(write_record(index)), index);
}

TEST(Records, ChangesDefaultToEmptyLists) {
  // All three lists may be missing here, unlike the entries key of an Index, whose absence is an
  // error.
  const auto changes = parse_record<Changes>("{}");
  EXPECT_EQ(changes, Changes{});
  EXPECT_EQ(write_record(changes), "{\"added\":[],\"deleted\":[],\"modified\":[]}");
}

TEST(Records, RequestBodies) {
  EXPECT_EQ(write_record(UpdateAssetModel{true}), "{\"is_archived\":true}");
  EXPECT_EQ(write_record(LockAssetModel{"/v/1"}), "{\"version_url\":\"/v/1\"}");
  EXPECT_EQ(write_record(PublishVersionModel{"version-3"}), "{\"version_name\":\"version-3\"}");
  EXPECT_EQ(write_record(VersionDependencyInput{"id", "v"}),
            "{\"depends_on_asset\":\"id\",\"depends_on_version\":\"v\"}");
  // is_archived has no default in this record, although it has one in Asset, so an empty object is
  // refused.
  EXPECT_THROW(parse_record<UpdateAssetModel>("{}"), AssetManagerException);
}

TEST(Records, LockAndScriptAndDependency) {
  const auto lock = parse_record<Lock>(
      R"({"asset_name": "A", "user": "u", "created": "2024-01-01T00:00:00Z",
          "last_accessed": "2024-01-01T01:00:00+01:00", "expires": "2024-01-02T00:00:00.5-05:30"})");
  EXPECT_EQ(lock.created, lock.last_accessed);  // the same instant at different offsets
  // Equality goes by the instant, but writing keeps each value's own offset. So created and
  // last_accessed compare equal and still print differently, and .5-05:30 is padded to
  // .500000-05:30.
  EXPECT_EQ(write_record(lock),
            "{\"asset_name\":\"A\",\"user\":\"u\",\"created\":\"2024-01-01T00:00:00+00:00\","
            "\"last_accessed\":\"2024-01-01T01:00:00+01:00\",\"expires\":\"2024-01-02T00:00:00.500000-05:30\"}");
  // VERSION_JSON is spliced in as a nested value, so it has to stay one complete JSON object.
  const auto script = parse_record<Script>(std::string(R"({"scripts": ["a", "b"], "version": )") + VERSION_JSON + "}");
  EXPECT_EQ(script.scripts, (std::vector<std::string>{"a", "b"}));
  const auto dependency = parse_record<VersionDependency>(std::string(R"({"version": )") + VERSION_JSON +
                                                          R"(, "depends_on_version": )" + VERSION_JSON + "}");
  EXPECT_EQ(dependency.version, dependency.depends_on_version);
}

// Pairs a malformed text with a fragment of the expected message. The fragment is also turned into
// the name of the test case, so two fragments must not become equal once their punctuation is
// removed.
struct BadRecord {
  const char* json;
  const char* message_part;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadRecord. Without it the parameter would be printed as raw bytes in test output.
void PrintTo(const BadRecord& bad, std::ostream* out) {
  *out << bad.message_part;
}

// Carries only the parameter type; no case needs set-up or shared state.
class MalformedIndex : public testing::TestWithParam<BadRecord> {};

TEST_P(MalformedIndex, FailsWithClearMessage) {
  // EXPECT_THROW would check only the type, while the message matters here. An exception of
  // another type is not caught and fails the test through the framework.
  try {
    parse_record<Index>(GetParam().json);
    FAIL() << "accepted " << GetParam().json;
  } catch (const AssetManagerException& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().message_part), std::string::npos) << error.what();
  }
}

// After the first two texts, each has a single fault, so the complaint can come from one rule
// only. The \n in the line break case is a JSON escape inside a raw string and becomes a real line
// break only when decoded. In the repeated path case x stands at positions 0 and 2 with y between
// them, so comparing neighbours alone would miss it.
INSTANTIATE_TEST_SUITE_P(
    Records, MalformedIndex,
    testing::Values(BadRecord{"not json", "Invalid Index: not JSON"}, BadRecord{"[1]", "expected an object"},
                    BadRecord{R"({"version_url": "/v", "entries": []})", "asset_name: missing required key"},
                    BadRecord{R"({"asset_name": "", "version_url": "/v", "entries": []})", "at least one character"},
                    BadRecord{R"({"asset_name": "a", "version_url": "v", "entries": []})", "must begin with"},
                    BadRecord{R"({"asset_name": "a", "version_url": "/v\n", "entries": []})", "line break"},
                    BadRecord{R"({"asset_name": "a", "version_url": "/v"})", "entries: missing required key"},
                    BadRecord{R"({"asset_name": "a", "version_url": "/v", "entries": {}})", "expected a list"},
                    BadRecord{R"({"asset_name": "a", "version_url": "/v", "entries": [{"size": "3"}]})",
                              "entries[0].size: expected an integer"},
                    BadRecord{R"({"asset_name": "a", "version_url": "/v", "entries": [{"size": 1.5}]})",
                              "expected an integer"},
                    BadRecord{R"({"asset_name": "a", "version_url": "/v", "entries": [{"local_path": 3}]})",
                              "entries[0].local_path: expected a text or null"},
                    BadRecord{R"({"asset_name": "a", "version_url": "/v", "entries": [{"local_path": "x"},
                              {"local_path": "y"}, {"local_path": "x"}]})",
                              "the local path x occurs more than once"},
                    BadRecord{R"({"asset_name": 7, "version_url": "/v", "entries": []})", "expected a text"}),
    // Each case is named by the complaint it expects.
    [](const testing::TestParamInfo<BadRecord>& bad) {
      // GoogleTest accepts only letters, digits and underscores in such names and requires them to
      // be unique. Each run of other characters is dropped and the next character is put in upper
      // case: "entries[0].size: expected an integer" becomes Entries0SizeExpectedAnInteger.
      std::string name;
      bool word_start = true;
      for (const char* c = bad.param.message_part; *c; ++c) {
        // The cast is needed because std::isalnum and std::toupper are undefined for negative
        // values, which a plain char can hold.
        if (!std::isalnum(static_cast<unsigned char>(*c))) {
          word_start = true;
          continue;
        }
        name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
        word_start = false;
      }
      return name;
    });

TEST(Records, MalformedAssetsAndVersions) {
  // Messages begin with the path of the faulty key, dotted for nested records, as in
  // latest_version.created. A null space_id or suite_type is refused although leaving the key out
  // gives the default, so null does not stand for the default there.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"name": "A", "id": "not-a-uuid"})", "id: 'not-a-uuid' is not a valid UUID"},
      {R"({"name": "A", "space_id": null})", "space_id: expected a UUID text"},
      {R"({"name": "A", "is_archived": "yes"})", "is_archived: expected a boolean"},
      {R"({"name": "A", "asset_type": "Suite"})", "'Suite' is not an asset type"},
      {R"({"name": "A", "suite_type": null})", "suite_type: expected a text"},
      {R"({"name": "A", "latest_version": {"name": "v", "url": "/v", "created": "yesterday", "user": "u"}})",
       "latest_version.created: 'yesterday' is not an ISO 8601 date-time"},
      {R"({"name": "A", "latest_version": {"name": "v", "url": "/v", "user": "u"}})",
       "latest_version.created: missing required key"},
  };
  for (const auto& [json, message] : cases) {
    try {
      parse_record<Asset>(json);
      // Unlike FAIL, this records the failure and goes on, so one wrongly accepted text does not
      // hide the cases after it.
      ADD_FAILURE() << "accepted " << json;
    } catch (const AssetManagerException& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
  // One bad element, here the second with its empty name, fails the whole list instead of being
  // skipped.
  EXPECT_THROW(read_record_list<Asset>(json::Json::parse(R"([{"name": "A"}, {"name": ""}])")), AssetManagerException);
  EXPECT_EQ(read_record_list<Asset>(json::Json::parse(R"([{"name": "A"}, {"name": "B"}])")).size(), 2U);
}

TEST(Records, DateTimeForms) {
  // Each accepted text is paired with its written form. Digits beyond microseconds are cut, not
  // rounded: .123456789 gives .123456, where rounding would give .123457. A space may stand for
  // the T, the offset -07 becomes -07:00, missing seconds become 00, and a bare date becomes
  // midnight without an offset.
  const std::vector<std::pair<const char*, const char*>> accepted = {
      {"2024-03-01T10:20:30Z", "2024-03-01T10:20:30+00:00"},
      {"2024-03-01T10:20:30.123456789+00:00", "2024-03-01T10:20:30.123456+00:00"},
      {"2024-03-01 10:20:30+0130", "2024-03-01T10:20:30+01:30"},
      {"2024-03-01T10:20-07", "2024-03-01T10:20:00-07:00"},
      {"2024-02-29", "2024-02-29T00:00:00"},
      {"2024-03-01T10:20:30", "2024-03-01T10:20:30"},
      {"0001-01-01T00:00:00+00:00", "0001-01-01T00:00:00+00:00"},
  };
  for (const auto& [text, written] : accepted) {
    const auto parsed = DateTime::parse(text);
    // The assertion has to come first, since the next line dereferences the result.
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->iso_format(), written) << text;
  }
  // These are refused rather than adjusted: 29 February in a common year, month 13, hour 24,
  // second 60 and an offset of 24 hours. So are incomplete shapes, such as an hour without
  // minutes, a one-digit month or a fraction point without digits.
  for (const char* text :
       {"", "2023-02-29", "2024-13-01", "2024-03-01T24:00:00Z", "2024-03-01T10:20:30+24:00", "2024-03-01T10:20:30 Z",
        "2024-03-01T10", "2024-3-1", "2024-03-01T10:20:30.Z", "2024-03-01T10:20:60Z"}) {
    EXPECT_FALSE(DateTime::parse(text)) << text;
  }
  EXPECT_EQ(*DateTime::parse("2024-01-01T01:00:00+01:00"), *DateTime::parse("2024-01-01T00:00:00Z"));
  // A time without an offset is not taken as UTC, so it differs from the same digits with Z.
  EXPECT_NE(*DateTime::parse("2024-01-01T00:00:00"), *DateTime::parse("2024-01-01T00:00:00Z"));
  // 01:00 at offset -00:01 is 01:01 UTC, which is later than 00:30 UTC.
  EXPECT_LT(*DateTime::parse("2024-01-01T00:30:00Z"), *DateTime::parse("2024-01-01T01:00:00-00:01"));
}

// The text in created must be one that DateTime::parse accepts, because the result is dereferenced
// without a check.
VersionWithoutAsset version_at(const char* name, const char* created) {
  return {name, std::string("/v/") + name, *DateTime::parse(created), "u"};
}

// Builds a version with just the fields that the ordering and text tests look at; the rest of its
// asset keeps the defaults.
Version version_of(const char* asset, const char* name, const char* created) {
  Version v;
  // The cast selects the assignment of the base part, so the inherited fields are filled and the
  // asset is left alone.
  static_cast<VersionWithoutAsset&>(v) = version_at(name, created);
  v.asset.name = asset;
  return v;
}

TEST(Records, DerivedValuesAndTextForms) {
  auto version = version_of("Login.suite", "version-1", "2024-01-01T00:00:00Z");
  version.url = "/assets/abc/versions/d1e2";
  // The id is the last segment of the url.
  EXPECT_EQ(version.id(), "d1e2");
  // The leading slash is dropped, which makes the path relative. The expected side uses
  // make_preferred so that the separators match on each platform.
  EXPECT_EQ(version.relative_path(), std::filesystem::path("assets/abc/versions/d1e2").make_preferred());
  version.url = "/a/./b//c";
  // Segments that are "." and doubled slashes disappear from the path.
  EXPECT_EQ(version.relative_path(), std::filesystem::path("a/b/c").make_preferred());
  EXPECT_EQ(to_string(version), "Version<Login.suite:version-1>");
  // The static type picks the text form: the same object seen as its base prints the other record
  // name and no asset.
  EXPECT_EQ(to_string(static_cast<const VersionWithoutAsset&>(version)), "VersionWithoutAsset<version-1>");
  EXPECT_EQ(to_string(IndexEntry{"a/b.txt", {}, 0, {}}), "IndexEntry<a/b.txt>");
  EXPECT_EQ(to_string(IndexEntry{}), "IndexEntry<None>");
}

TEST(Records, Ordering) {
  // Versions of different assets sort by asset name whatever their creation times.
  std::vector<Version> versions = {version_of("B", "b1", "2020-01-01T00:00:00Z"),
                                   version_of("A", "a2", "2024-01-02T00:00:00Z"),
                                   version_of("A", "a1", "2024-01-01T00:00:00Z")};
  // b1 is the oldest but goes last, since A comes before B. Within asset A the version created a
  // day earlier comes first.
  std::sort(versions.begin(), versions.end());
  EXPECT_EQ(versions[0].name, "a1");
  EXPECT_EQ(versions[1].name, "a2");
  EXPECT_EQ(versions[2].name, "b1");

  // Here the instant decides, not the text: 01:00 at +02:00 is 23:00 UTC on 30 April, an hour
  // before the other version, although its digits look later.
  std::vector<VersionWithoutAsset> plain = {version_at("late", "2024-05-01T00:00:00Z"),
                                            version_at("early", "2024-05-01T01:00:00+02:00")};
  std::sort(plain.begin(), plain.end());
  EXPECT_EQ(plain[0].name, "early");

  std::vector<Asset> assets(3);
  assets[0].name = "b";
  assets[1].name = "B";
  assets[2].name = "a";
  std::sort(assets.begin(), assets.end());
  EXPECT_EQ(assets[0].name, "B");  // character codes: upper case first
  EXPECT_EQ(assets[2].name, "b");

  // Entries sort by local path, and a path that is the beginning of another comes first: a, then
  // a/z, then b.
  std::vector<IndexEntry> entries = {{"b", {}, 0, {}}, {"a/z", {}, 0, {}}, {"a", {}, 0, {}}};
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(*entries[0].local_path, "a");
  EXPECT_EQ(*entries[1].local_path, "a/z");
}

TEST(Records, EqualRecordsHashEqualAndTypesStayApart) {
  const auto a = parse_record<Version>(VERSION_JSON);
  auto b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Version>()(a), std::hash<Version>()(b));
  b.asset.is_archived = true;
  EXPECT_NE(a, b);
  // Unequal records are not bound to have unequal hashes in general. This pair shows that a field
  // of the nested asset takes part in the hash.
  EXPECT_NE(std::hash<Version>()(a), std::hash<Version>()(b));

  // An asset and an asset without version with the same fields hash apart (the record type counts).
  Asset asset;
  asset.name = "x";
  AssetWithoutVersion plain;
  plain.name = "x";
  EXPECT_NE(std::hash<Asset>()(asset), std::hash<AssetWithoutVersion>()(plain));
  // Checked at compile time. A Version can be viewed as its base, so a comparison through that
  // base would silently ignore the asset; these assertions keep such mixed comparisons from being
  // possible.
  static_assert(!std::equality_comparable_with<Asset, AssetWithoutVersion>);
  static_assert(!std::equality_comparable_with<Version, VersionWithoutAsset>);

  // The first two entries are equal and collapse into one. The third differs only by its empty
  // remote path and stays, which leaves two.
  std::unordered_set<IndexEntry> set = {{"a", "/v/files/a", 1, "x"}, {"a", "/v/files/a", 1, "x"}, {"a", {}, 1, "x"}};
  EXPECT_EQ(set.size(), 2U);
  const Index i1{"n", "/v", {{"a", {}, 1, {}}, {"b", {}, 1, {}}}};
  Index i2{"n", "/v", {{"b", {}, 1, {}}, {"a", {}, 1, {}}}};
  EXPECT_NE(i1, i2);  // entries in order
  std::swap(i2.entries[0], i2.entries[1]);
  EXPECT_EQ(std::hash<Index>()(i1), std::hash<Index>()(i2));
}

TEST(Records, AssetTypeValues) {
  EXPECT_EQ(asset_type_default(), AssetType::TVF_SUITE);
  EXPECT_EQ(value_of(AssetType::GENERIC), "Generic");
  EXPECT_EQ(value_of(AssetType::TVF_SUITE), "TVF Suite");
  EXPECT_EQ(asset_type_from_value("TVF Suite"), AssetType::TVF_SUITE);
  // Matching is case-sensitive, and an unknown text gives an empty result rather than an
  // exception.
  EXPECT_FALSE(asset_type_from_value("tvf suite"));
  EXPECT_EQ(suite_type_from_value("GIT"), SuiteType::GIT);
  EXPECT_EQ(value_of(SuiteType::VAM), "VAM");
}

TEST(RecordFiles, StoreReplacesAndAFailedLoadChangesNothing) {
  test::TempDir dir;
  const auto file = dir / "index.json";
  const Index index{"Süite", "/v/1", {{".vamignore", "/v/1/files/.vamignore", 5, "ab"}}};
  store_record_file(file, index);
  // The file holds exactly the text of write_record, with no byte order mark or final line break
  // added.
  EXPECT_EQ(test::read_file(file), write_record(index));
  EXPECT_EQ(load_record_file<Index>(file), index);

  const Index next{"Süite", "/v/2", {}};
  store_record_file(file, next);
  EXPECT_EQ(load_record_file<Index>(file), next);
  // Only index.json may be in the folder after two stores; a temporary file left behind would
  // raise the count to 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no leftovers

  // The text breaks off inside the entries list, as a half-written file would. Loading must fail
  // and leave these bytes as they are.
  dir.write("broken.json", R"({"asset_name": "x", "version_url": "/v", "entries": [)");
  EXPECT_THROW(load_record_file<Index>(dir / "broken.json"), AssetManagerException);
  EXPECT_EQ(test::read_file(dir / "broken.json"), R"({"asset_name": "x", "version_url": "/v", "entries": [)");
  // An absent file is reported by another exception type than unreadable content, so a caller can
  // tell the two apart.
  EXPECT_THROW(load_record_file<Index>(dir / "absent.json"), fs::filesystem_error);
  // A store into a folder that does not exist leaves nothing behind.
  EXPECT_THROW(store_record_file(dir / "no" / "index.json", next), fs::filesystem_error);
}

}  // namespace
}  // namespace qor::assets

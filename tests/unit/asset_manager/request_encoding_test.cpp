/*
 * Checks the exact text and field order of what is sent to the server: the query string for
 * listing assets, and the forms for creating an asset, saving changes and publishing a version.
 * The functions are called directly, without a server. fields_of reduces a form to simple
 * comparable values, so one comparison covers the names, contents and order of a whole form.
 */
#include "asset_manager/client/asset_manager_client.hpp"

#include <gtest/gtest.h>

namespace qor::assets {
namespace {

// Differs from GLOBAL_SPACE_ID, so a query that ignored its argument and used the default would
// fail the comparison.
const Uuid SPACE("3fa85f64-5717-4562-b3fc-2c963f66afa6");

TEST(ListAssetsQuery, DefaultsInTheirFixedOrder) {
  // The two absent filters, asset_name and asset_type_name, are left out entirely rather than sent
  // empty.
  EXPECT_EQ(list_assets_query(false, std::nullopt, std::nullopt, SuiteType::VAM, Uuid(GLOBAL_SPACE_ID), false),
            "include_archived=False&suite_type=VAM&space_id=910ba100-0000-4000-a000-000000000000"
            "&include_global_space=False");
}

TEST(ListAssetsQuery, EveryParameterFormEncoded) {
  EXPECT_EQ(list_assets_query(false, std::nullopt, "TVF Suite", SuiteType::VAM, SPACE, false),
            "include_archived=False&asset_type_name=TVF+Suite&suite_type=VAM"
            "&space_id=3fa85f64-5717-4562-b3fc-2c963f66afa6&include_global_space=False");
  // Form encoding turns a space into +, & into %26 and / into %2F; ä becomes its two UTF-8 bytes,
  // %C3%A4.
  EXPECT_EQ(list_assets_query(true, "Login & Co/ä", "Generic", SuiteType::GIT, SPACE, true),
            "include_archived=True&asset_name=Login+%26+Co%2F%C3%A4&asset_type_name=Generic&suite_type=GIT"
            "&space_id=3fa85f64-5717-4562-b3fc-2c963f66afa6&include_global_space=True");
}

// The defaulted comparison is what lets EXPECT_EQ compare whole vectors of fields.
struct Field {
  std::string name;
  std::string value;  // a text field's value, or a file part's file name
  bool file;
  bool operator==(const Field&) const = default;
};

// Keeps the order of the parts. A file part is represented by its file name, and a missing name
// becomes an empty text, which then shows up as a mismatch.
std::vector<Field> fields_of(const std::vector<utils::FormPart>& form) {
  std::vector<Field> fields;
  for (const auto& part : form) {
    if (part.file) {
      fields.push_back({part.name, part.filename.value_or(""), true});
    } else {
      fields.push_back({part.name, part.value, false});
    }
  }
  return fields;
}

TEST(UploadForms, CreateAssetFieldsInOrderAndOneDependenciesFieldPerName) {
  // No such file is created here: building the form needs the path only, and the part is named by
  // its last component.
  const std::filesystem::path tar = "/work/Login.suite/.vam/Login.suite.tar.gz";
  EXPECT_EQ(fields_of(create_asset_form("Login.suite", "version-1", AssetType::TVF_SUITE, {}, SPACE, tar)),
            (std::vector<Field>{{"asset_name", "Login.suite", false},
                                {"version_name", "version-1", false},
                                {"asset_type", "TVF Suite", false},
                                {"space_id", SPACE.str(), false},
                                {"asset_files_tar", "Login.suite.tar.gz", true}}));
  // Each dependency gets its own field under the same name, between asset_type and space_id. With
  // an empty list, as above, the field is absent.
  EXPECT_EQ(fields_of(create_asset_form("A", "v", AssetType::GENERIC, {"Common.suite", "Util.suite"}, SPACE, tar)),
            (std::vector<Field>{{"asset_name", "A", false},
                                {"version_name", "v", false},
                                {"asset_type", "Generic", false},
                                {"dependencies", "Common.suite", false},
                                {"dependencies", "Util.suite", false},
                                {"space_id", SPACE.str(), false},
                                {"asset_files_tar", "Login.suite.tar.gz", true}}));
}

TEST(UploadForms, ChangeUploadsSendTheChangeSetAndTheArchive) {
  const std::filesystem::path changes = "/w/A/.vam/changes.json";
  const std::filesystem::path tar = "/w/A/.vam/A.tar.gz";
  // Both kinds of change upload end with these two file parts, the change set before the archive.
  const std::vector<Field> files{{"changes", "changes.json", true}, {"changed_files_tar", "A.tar.gz", true}};
  EXPECT_EQ(fields_of(save_asset_form(changes, tar)), files);

  std::vector<Field> expected{{"version_url", "/a/v1", false}, {"version_name", "version-2", false}};
  EXPECT_EQ(fields_of(new_version_form("/a/v1", "version-2", {}, changes, tar)),
            (std::vector<Field>{expected[0], expected[1], files[0], files[1]}));
  EXPECT_EQ(
      fields_of(new_version_form("/a/v1", "version-2", {"Common.suite"}, changes, tar)),
      (std::vector<Field>{expected[0], expected[1], {"dependencies", "Common.suite", false}, files[0], files[1]}));
  // File parts stream from disk.
  for (const auto& part : new_version_form("/a/v1", "v", {}, changes, tar)) {
    // A filled value would mean that the archive had been read into memory while the form was
    // built.
    if (part.file) {
      EXPECT_TRUE(part.value.empty());
    }
  }
}

TEST(QueryBoolean, PythonStyle) {
  // The capital letter matters, as JSON would write true and false.
  EXPECT_EQ(query_boolean(true), "True");
  EXPECT_EQ(query_boolean(false), "False");
}

}  // namespace
}  // namespace qor::assets

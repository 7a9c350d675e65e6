// The download status record: its fields change together and its dictionary form is the
// status object the session answers with.
#include "agent/download_result.hpp"

#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/records.hpp"

#include <gtest/gtest.h>

namespace qor::agent {
namespace {

assets::Version version() {
  return assets::parse_record<assets::Version>(
      R"({"name": "version-2", "url": "/a1/v2", "created": "2024-05-01T10:00:00+00:00", "user": "alice",
          "asset": {"name": "Login.suite", "id": "5a4b0c0e-1111-4222-8333-444455556666"}})");
}

TEST(DownloadResult, DictionaryFormFollowsTheRecord) {
  DownloadResult result;
  EXPECT_EQ(result.get_status(), DownloadStatus::NOT_STARTED);
  EXPECT_EQ(json::compact(result.to_dict()), R"({"status":0,"error_message":null,"version":null})");

  result.update_status(DownloadStatus::COMPLETED, nullptr, version());
  const json::Json completed = result.to_dict();
  EXPECT_EQ(completed.at("status"), 2);
  EXPECT_EQ(completed.at("version"), assets::record_to_json(version()));
  EXPECT_EQ(completed.at("version").at("asset").at("name"), "Login.suite");

  // Fields not given become none: a later state drops the version or the failure.
  result.update_status(
      DownloadStatus::FAILED,
      std::make_exception_ptr(assets::AssetManagerException("Failed to download 2 files, see log for details")));
  EXPECT_EQ(json::compact(result.to_dict()),
            R"({"status":3,"error_message":"Failed to download 2 files, see log for details","version":null})");
  result.update_status(DownloadStatus::CANCELLED);
  EXPECT_EQ(json::compact(result.to_dict()), R"({"status":4,"error_message":null,"version":null})");
  EXPECT_EQ(DownloadResult(DownloadStatus::IN_PROGRESS).to_dict().at("status"), 1);
}

}  // namespace
}  // namespace qor::agent

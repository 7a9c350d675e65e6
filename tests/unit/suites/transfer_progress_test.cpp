#include "suites/transfer_progress.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace qor::suites {
namespace {

assets::Version asset_version(const std::string& asset, const std::string& name) {
  assets::Version v;
  v.name = name;
  v.asset.name = asset;
  return v;
}

TEST(TransferProgress, CountsTheFilesAndBytesOfTheWholeDownload) {
  test::TempDir root;
  root.write("Login.suite/Scripts/Main.script", std::string(1500, 'x'));
  root.write("Login.suite/Data/a.csv", "abc");
  root.write("Login.suite/.vamignore", "1234");
  root.write("Helper.suite/lib.script", std::string(20, 'y'));
  root.write("Helper.suite/.vamignore", "12");
  const auto progress = TransferProgress::download("Login.suite", root.path());
  EXPECT_EQ(describe(progress->snapshot()), "Preparing the download of Login.suite");

  progress->on_start({asset_version("Login.suite", "version-3"), asset_version("Helper.suite", "version-1")});
  progress->on_start_download_version(asset_version("Login.suite", "version-3"));
  progress->on_start_download_files(3);
  progress->on_file_downloaded("Scripts/Main.script");
  progress->on_start_download_version(asset_version("Helper.suite", "version-1"));
  progress->on_start_download_files(2);
  // The transfers run side by side: files of both versions arrive mixed.
  progress->on_file_downloaded("Data/a.csv");
  progress->on_file_downloaded("lib.script");
  progress->on_file_downloaded("gone/again.txt");  // no longer on disk: a file, but no bytes
  const auto now = progress->snapshot();
  EXPECT_EQ(now.files_done, 4);
  EXPECT_EQ(now.total_files, 5);
  EXPECT_EQ(now.bytes_done, 1523u);
  EXPECT_EQ(describe(now), "Downloading version-3 of Login.suite and 1 helper suite: 4 of 5 files, 1.5 kB");
  EXPECT_EQ(progress->files_downloaded, 3) << "the base report counts per version";
}

TEST(TransferProgress, AnUploadNamesTheSuiteAndVersion) {
  EXPECT_EQ(describe(TransferProgress::upload("Login.suite", "version-4")->snapshot()),
            "Uploading Login.suite as version-4");
}

TEST(TransferProgress, ByteCountsReadLikeFileSizes) {
  const std::pair<std::uintmax_t, const char*> cases[] = {
      {0, "0 bytes"},      {999, "999 bytes"},        {1000, "1.0 kB"},
      {1536, "1.5 kB"},    {999949, "999.9 kB"},      {999950, "1.0 MB"},
      {1234567, "1.2 MB"}, {5'000'000'000, "5.0 GB"}, {7'300'000'000'000'000, "7300.0 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(byte_count_text(bytes), text) << bytes;
}

}  // namespace
}  // namespace qor::suites

// The progress report's counters and the download handle's completion and cancellation.
#include "asset_manager/client/download_future.hpp"
#include "asset_manager/client/download_progress_report.hpp"
#include "asset_manager/common/exceptions.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace qor::assets {
namespace {

TEST(DownloadProgressReport, PercentCompleteRestartsWithEachFileTransfer) {
  DownloadProgressReport report;
  // With no files to fetch the result is 0.0, not a division by zero.
  report.on_start_download_files(0);
  EXPECT_EQ(report.get_percent_complete(), 0.0);
  report.on_start_download_files(4);
  for (const char* path : {"a", "b", "c"}) report.on_file_downloaded(path);
  EXPECT_EQ(report.get_percent_complete(), 75.0);
  // A new start sets the count of finished files back to zero; the three from before would
  // otherwise give 150 percent of two.
  report.on_start_download_files(2);
  EXPECT_EQ(report.files_downloaded, 0);
  EXPECT_EQ(report.get_percent_complete(), 0.0);
}

// The first ending wins: later attempts to fail or cancel return false and leave the stored error
// alone.
TEST(DownloadFuture, EndsOnceAndCallsEachCallbackOnce) {
  DownloadFuture future;
  int calls = 0;
  future.add_done_callback([&](DownloadFuture&) { ++calls; });
  EXPECT_TRUE(future.set_exception(std::make_exception_ptr(AssetManagerException("boom"))));
  EXPECT_FALSE(future.set_exception(std::make_exception_ptr(AssetManagerException("again"))));
  EXPECT_FALSE(future.cancel());
  future.add_done_callback([&](DownloadFuture&) { ++calls; });  // already done: at once
  // One call comes from the callback added before the end, the other from the one added after it;
  // neither ran twice.
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(future.cancelled());
  try {
    future.result();
    // Reached only if result() returns instead of throwing the stored error.
    FAIL();
  } catch (const AssetManagerException& error) {
    EXPECT_STREQ(error.what(), "boom");
  }
}

TEST(DownloadFuture, CancelEndsItAtOnceOnTheCancellingThreadAndTellsTheOperation) {
  DownloadFuture future;
  std::thread::id callback_thread;
  int stops = 0;
  future.set_canceller([&] { ++stops; });
  future.add_done_callback([&](DownloadFuture& done) {
    EXPECT_TRUE(done.cancelled());
    callback_thread = std::this_thread::get_id();
  });
  // Joining the thread before the checks makes its writes to callback_thread and stops visible
  // here without a lock.
  std::thread([&] { EXPECT_TRUE(future.cancel()); }).join();
  // A default thread id stands for no thread, so this shows that the callback ran at all; the next
  // check shows that it did not run on the test's thread.
  EXPECT_NE(callback_thread, std::thread::id());
  EXPECT_NE(callback_thread, std::this_thread::get_id());
  EXPECT_EQ(stops, 1);
  // The operation finishing afterwards changes nothing.
  EXPECT_FALSE(future.set_exception(std::make_exception_ptr(AssetManagerException("late"))));
  EXPECT_TRUE(future.cancelled());
  EXPECT_THROW(future.result(), AssetManagerException);
}

}  // namespace
}  // namespace qor::assets

/*
 * Checks the text that the suites tool shows: tables with aligned columns, the one-line progress
 * display and its clock. The expected texts are compared in full, so blanks and rounding count.
 * The progress tests pass a snapshot, the elapsed time, a bar length and a terminal width to
 * progress_line; no transfer runs and no real time passes.
 */
#include "cli/aligned_table.hpp"
#include "cli/transfer_display.hpp"

#include <gtest/gtest.h>

namespace qor::cli {
namespace {

// The u-umlaut is two bytes in UTF-8 but one character, so the first column is 17 wide and the
// next starts two blanks later, at 19. Counting bytes would shift it by one. Rows end after their
// last text without trailing blanks, and a row may have fewer cells than the header.
TEST(AlignedTable, ColumnsAreAsWideAsTheirWidestTextInCharacters) {
  EXPECT_EQ(aligned_table({"Suite", "State", "Author"},
                          {{"Login.suite", "Up to date", "alice"}, {"Zahlungen-\xc3\xbc.suite", "", ""}, {"B", "Out"}}),
            "Suite              State       Author\n"
            "Login.suite        Up to date  alice\n"
            "Zahlungen-\xc3\xbc.suite\n"
            "B                  Out\n");
}

// The totals are fixed at 5 files and 100'000'000 bytes, so that 50'000'000 received is exactly
// half and shows as 50.0 MB, counted in decimal units.
suites::TransferProgress::Snapshot download(int files_done, std::uintmax_t received) {
  suites::TransferProgress::Snapshot s;
  s.suite_name = "Big.suite";
  s.version_name = "version-3";
  s.files_done = files_done;
  s.total_files = 5;
  s.total_bytes = 100'000'000;
  s.bytes_received = received;
  return s;
}

TEST(ProgressLine, FilesBytesRateAndTimeLeft) {
  // Half way, 50 MB in 2 seconds give 25.0 MB/s, and the other 50 MB need 2 more seconds. At 0
  // seconds there is no rate to compute, so rate and time left are missing; when done, only the
  // time left is.
  const struct {
    std::string name;
    suites::TransferProgress::Snapshot snapshot;
    double elapsed;
    std::size_t bar;
    std::size_t width;
    std::string line;
  } cases[] = {
      {"half way", download(2, 50'000'000), 2.0, 10, 200,
       "Downloading version-3 of Big.suite [#####-----] 2/5 files 50.0 MB/100.0 MB 25.0 MB/s 0:02 left"},
      {"without a bar", download(2, 50'000'000), 2.0, 0, 200,
       "Downloading version-3 of Big.suite 2/5 files 50.0 MB/100.0 MB 25.0 MB/s 0:02 left"},
      {"nothing yet", download(0, 0), 0.0, 10, 200,
       "Downloading version-3 of Big.suite [----------] 0/5 files 0 bytes/100.0 MB"},
      {"done", download(5, 100'000'000), 4.0, 10, 200,
       "Downloading version-3 of Big.suite [##########] 5/5 files 100.0 MB/100.0 MB 25.0 MB/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(progress_line(c.snapshot, Elapsed(c.elapsed), c.bar, c.width), c.line);
  }
  suites::TransferProgress::Snapshot preparing;
  preparing.suite_name = "Big.suite";
  EXPECT_EQ(progress_line(preparing, Elapsed(1), 10, 80), "Preparing the download of Big.suite");
}

// Narrower terminals: the bar shrinks first, then the rate, the bytes, the bar and the time left
// go, and the names are cut last; a figure is shown whole or not at all.
TEST(ProgressLine, FitsTheWidthByLeavingOutWhatMattersLeast) {
  // The full line without a bar takes 81 characters and a bar adds its cells plus 3. Width 100
  // therefore leaves 16 cells. Width 93 would leave 9, so the rate (10 characters) goes instead
  // and the bar gets 19. At width 3 there is no room even for the dots.
  const struct {
    std::size_t bar;
    std::size_t width;
    std::string line;
  } cases[] = {
      {30, 200,
       "Downloading version-3 of Big.suite [###############---------------] 2/5 files 50.0 MB/100.0 MB 25.0 MB/s 0:02 "
       "left"},
      {30, 100, "Downloading version-3 of Big.suite [########--------] 2/5 files 50.0 MB/100.0 MB 25.0 MB/s 0:02 left"},
      {30, 93, "Downloading version-3 of Big.suite [#########----------] 2/5 files 50.0 MB/100.0 MB 0:02 left"},
      {20, 79, "Downloading version-3 of Big.suite [##########----------] 2/5 files 0:02 left"},
      {20, 60, "Downloading version-3 of Big.suite 2/5 files 0:02 left"},
      {20, 50, "Downloading version-3 of Big.suite 2/5 files"},
      {20, 30, "Downloading versi... 2/5 files"},
      {20, 20, "Downloading versi..."},
      {20, 3, "Dow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const std::string line = progress_line(download(2, 50'000'000), Elapsed(2.0), c.bar, c.width);
    EXPECT_EQ(line, c.line);
    // size() counts bytes, which equals characters here because the names are plain ASCII.
    EXPECT_LE(line.size(), c.width);
  }
  // An upload line has the elapsed time where a download has its figures. At width 30 the clock
  // goes first, then the version name is cut.
  auto upload = suites::TransferProgress::upload("Big.suite", "version-4")->snapshot();
  EXPECT_EQ(progress_line(upload, Elapsed(5), 20, 80), "Uploading Big.suite as version-4 0:05");
  EXPECT_EQ(progress_line(upload, Elapsed(5), 20, 30), "Uploading Big.suite as vers...");
}

TEST(ClockText, MinutesAndHours) {
  // Fractions of a second are dropped, and minutes get two digits only once hours stand before
  // them: 43203 is 12 * 3600 + 3.
  EXPECT_EQ(clock_text(Elapsed(0)), "0:00");
  EXPECT_EQ(clock_text(Elapsed(65.4)), "1:05");
  EXPECT_EQ(clock_text(Elapsed(43203)), "12:00:03");
}

}  // namespace
}  // namespace qor::cli

/*
 * Drives a MidnightFileSink through days and years by moving a clock that the test owns. Each test
 * logs, sets the fixture's time and logs again; the line logged after a midnight is what makes the
 * sink move the old file to a dated name and start a fresh one. The results are then read from a
 * temporary folder. The last tests check the calendar arithmetic directly, with month ends, a leap
 * day and the two days on which Berlin changes its clocks.
 */
#include "base/midnight_file_sink.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

#include <spdlog/logger.h>

#include <gtest/gtest.h>

#include <ctime>

namespace qor::log {
namespace {

using TimePoint = std::chrono::system_clock::time_point;
namespace fs = std::filesystem;

// Takes the year and month as people write them and shifts them to what std::tm expects, so 2024
// and 5 become 124 and 4. The result depends on the process's time zone, which is why the daylight
// saving test can reuse it after changing TZ.
TimePoint local_time(int year, int month, int day, int hour, int minute = 0, int second = 0) {
  std::tm t{};
  t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day;
  t.tm_hour = hour, t.tm_min = minute, t.tm_sec = second, t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// A logger over one sink whose clock the test moves.
struct Fixture {
  // The order of the members counts: file is built from dir, and as destruction runs backwards,
  // the logger and sink are gone before the folder is.
  test::TempDir dir;
  fs::path file = dir / "log.txt";
  TimePoint now;
  std::shared_ptr<MidnightFileSink> sink;
  std::unique_ptr<spdlog::logger> logger;

  explicit Fixture(TimePoint start, int backup_count = 60) : now(start) { open(backup_count); }
  // May be called again to imitate a restart on a file that already exists. The clock captures
  // this, so a fixture must stay where it was built.
  void open(int backup_count) {
    sink = std::make_shared<MidnightFileSink>(file, backup_count, [this] { return now; });
    logger = std::make_unique<spdlog::logger>("rotation-test", sink);
    // Every line is flushed at once, so a test can read the file straight after logging.
    logger->flush_on(spdlog::level::trace);
  }
  void log(const std::string& message) { logger->info("{}", message); }
  std::string read(const std::string& name) const { return test::read_file(dir / name); }
  // The filesystem clock may count from another epoch than the system clock, hence the conversion.
  void set_written(const fs::path& path, TimePoint when) const {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
  }
};

TEST(MidnightFileSink, RotatesAtLocalMidnightToTheDayItCovers) {
  Fixture f(local_time(2024, 5, 1, 10));
  f.log("first day");
  f.now = local_time(2024, 5, 1, 23, 59, 59);
  f.log("still first day");
  // Midnight itself already belongs to the new day: 23:59:59 still goes to the old file, 00:00:00
  // does not.
  f.now = local_time(2024, 5, 2, 0, 0, 0);
  f.log("second day");
  EXPECT_NE(f.read("log.txt.2024-05-01").find("[INFO ] first day\n"), std::string::npos);
  EXPECT_NE(f.read("log.txt.2024-05-01").find("still first day"), std::string::npos);
  EXPECT_NE(f.read("log.txt").find("[INFO ] second day\n"), std::string::npos);
  EXPECT_EQ(f.read("log.txt").find("first day"), std::string::npos);
  EXPECT_EQ(f.sink->rollover_at(), local_time(2024, 5, 3, 0));
}

TEST(MidnightFileSink, AfterIdleDaysTheFileIsNamedForTheDayItWasWritten) {
  Fixture f(local_time(2024, 2, 28, 8));
  f.log("before the gap");
  f.now = local_time(2024, 3, 3, 14);
  f.log("after the gap");
  EXPECT_NE(f.read("log.txt.2024-02-28").find("before the gap"), std::string::npos);
  // The next rollover is reckoned from the current time, not from the missed one of 29 February,
  // so four idle days cause a single rotation.
  EXPECT_EQ(f.sink->rollover_at(), local_time(2024, 3, 4, 0));
}

TEST(MidnightFileSink, AtStartAFileFromBeforeTheLatestMidnightIsRotatedFirst) {
  {
    Fixture f(local_time(2024, 5, 10, 9));
    f.dir.write("log.txt", "old line\n");
    f.set_written(f.file, local_time(2024, 5, 7, 18));
    // The fixture's constructor has already opened a sink, so the file is filled and dated first
    // and then opened anew, as a restarted program would find it.
    f.open(60);
    EXPECT_EQ(f.read("log.txt"), "old line\n");  // nothing happens before the first line
    f.log("new line");
    EXPECT_EQ(f.read("log.txt.2024-05-07"), "old line\n");
    EXPECT_EQ(f.read("log.txt").find("old line"), std::string::npos);
  }
  {
    Fixture f(local_time(2024, 5, 10, 9));
    f.dir.write("log.txt", "today\n");
    // Half past midnight is after the latest midnight, so the file still belongs to today and is
    // appended to.
    f.set_written(f.file, local_time(2024, 5, 10, 0, 30));
    f.open(60);
    f.log("appended");
    EXPECT_EQ(f.read("log.txt").rfind("today\n", 0), 0u);
    EXPECT_FALSE(fs::exists(f.dir / "log.txt.2024-05-10"));
  }
}

TEST(MidnightFileSink, DeletesTheOldestRotatedFilesBeyondTheCount) {
  // With a count of 2, the rotation on 5 May adds the file of 4 May to those of 1, 2 and 3 May,
  // and the two oldest go. The files are created out of date order, and the names that lack an
  // exact date or the right beginning must be neither counted nor deleted.
  Fixture f(local_time(2024, 5, 4, 12), 2);
  for (const char* name : {"log.txt.2024-05-01", "log.txt.2024-05-03", "log.txt.2024-05-02", "log.txt.bak",
                           "log.txt.2024-5-1", "other.txt.2024-04-01"}) {
    f.dir.write(name, "x\n");
  }
  f.log("day four");
  f.now = local_time(2024, 5, 5, 1);
  f.log("day five");
  EXPECT_FALSE(fs::exists(f.dir / "log.txt.2024-05-01"));
  EXPECT_FALSE(fs::exists(f.dir / "log.txt.2024-05-02"));
  EXPECT_TRUE(fs::exists(f.dir / "log.txt.2024-05-03"));
  EXPECT_TRUE(fs::exists(f.dir / "log.txt.2024-05-04"));
  for (const char* kept : {"log.txt.bak", "log.txt.2024-5-1", "other.txt.2024-04-01", "log.txt"}) {
    EXPECT_TRUE(fs::exists(f.dir / kept)) << kept;
  }
}

TEST(MidnightFileSink, ZeroCountKeepsEveryRotatedFile) {
  // Zero means no limit, not that no rotated file is kept.
  Fixture f(local_time(2024, 5, 4, 12), 0);
  f.dir.write("log.txt.2020-01-01", "x\n");
  f.log("a");
  f.now = local_time(2024, 5, 5, 1);
  f.log("b");
  EXPECT_TRUE(fs::exists(f.dir / "log.txt.2020-01-01"));
  EXPECT_TRUE(fs::exists(f.dir / "log.txt.2024-05-04"));
}

TEST(MidnightFileSink, AnExistingFileOfTheSameDayIsAddedToNotReplaced) {
  Fixture f(local_time(2024, 5, 4, 12));
  f.dir.write("log.txt.2024-05-04", "earlier instance\n");
  f.log("this instance");
  f.now = local_time(2024, 5, 5, 0, 0, 1);
  f.log("next day");
  const std::string rotated = f.read("log.txt.2024-05-04");
  // A rename would have replaced the earlier text; it must still stand at the start, with this
  // sink's lines after it.
  EXPECT_EQ(rotated.rfind("earlier instance\n", 0), 0u);
  EXPECT_NE(rotated.find("this instance"), std::string::npos);
}

TEST(MidnightFileSink, CannotOpenTheFileIsAnError) {
  test::TempDir dir;
  EXPECT_THROW(MidnightFileSink(dir / "missing" / "folder" / "log.txt", 60), std::system_error);
}

TEST(MidnightFileSink, MidnightAcrossMonthAndYearEnds) {
  EXPECT_EQ(MidnightFileSink::next_local_midnight(local_time(2023, 12, 31, 23, 59, 59)), local_time(2024, 1, 1, 0));
  // A time that is itself midnight gives the following midnight, never the same one.
  EXPECT_EQ(MidnightFileSink::next_local_midnight(local_time(2024, 2, 29, 0)), local_time(2024, 3, 1, 0));
  EXPECT_EQ(MidnightFileSink::local_date(local_time(2024, 3, 1, 0) - std::chrono::seconds(1)), "2024-02-29");
}

TEST(MidnightFileSink, DaylightSavingDaysAreShorterOrLonger) {
  if (!fs::exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no time zone data";
  {
    test::EnvGuard env;
    env.set("TZ", "Europe/Berlin");
    tzset();
    const auto spring = local_time(2024, 3, 31, 0);
    EXPECT_EQ(MidnightFileSink::next_local_midnight(spring) - spring, std::chrono::hours(23));
    const auto autumn = local_time(2024, 10, 27, 0);
    // Adding a fixed 24 hours would land at 23:00 on the same day here, and at 01:00 of the next
    // day in spring.
    EXPECT_EQ(MidnightFileSink::next_local_midnight(autumn) - autumn, std::chrono::hours(25));
    EXPECT_EQ(MidnightFileSink::local_date(MidnightFileSink::next_local_midnight(autumn) - std::chrono::seconds(1)),
              "2024-10-27");
  }
  // The C library keeps the zone it last read, so it has to read TZ again once the guard's block
  // has ended.
  tzset();
}

}  // namespace
}  // namespace qor::log

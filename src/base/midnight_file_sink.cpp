/*
 * Appends formatted lines to one file and moves that file aside once the clock reaches
 * rollover_at_. The time is checked only when a line arrives, so an idle program rotates at its
 * first line after midnight. A rotation closes the stream, moves the file to its dated name,
 * prunes old files, sets the next midnight and reopens. The base class holds its mutex around
 * sink_it_ and flush_, so the private methods take no lock themselves.
 */
#include "base/midnight_file_sink.hpp"

#include "base/log_format.hpp"
#include "base/platform.hpp"
#include "base/private_files.hpp"

#include <fmt/format.h>
#include <spdlog/common.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <system_error>
#include <vector>

namespace qor::log {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

std::tm local_tm(TimePoint t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  return platform::local_time(seconds).value_or(std::tm{});
}

// Checks the shape only, digits and dashes in place; "2024-99-99" passes too.
bool is_date_suffix(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Rotation problems must not stop logging; they are told on the console.
void report(const std::string& message) {
  fmt::print(stderr, "Log file rotation: {}\n", message);
}

}  // namespace

TimePoint MidnightFileSink::next_local_midnight(TimePoint t) {
  std::tm midnight = local_tm(t);
  // mktime carries the overflow: May 32 becomes June 1. A time exactly at midnight gives the
  // midnight a day later.
  midnight.tm_mday += 1;
  midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
  midnight.tm_isdst = -1;  // whatever daylight saving time holds on that day
  return std::chrono::system_clock::from_time_t(std::mktime(&midnight));
}

std::string MidnightFileSink::local_date(TimePoint t) {
  const std::tm local = local_tm(t);
  return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

MidnightFileSink::MidnightFileSink(std::filesystem::path file, int backup_count, Clock clock)
    : file_(std::move(file)), backup_count_(backup_count), clock_(std::move(clock)) {
  set_formatter(std::make_unique<LineFormatter>(true));
  // An existing file covers the day it was last written on.
  TimePoint period_start = clock_();
  std::error_code error;
  if (std::filesystem::is_regular_file(file_, error)) {
    const auto written = std::filesystem::last_write_time(file_, error);
    if (!error) period_start = std::chrono::file_clock::to_sys(written);
  }
  // For a file last written on May 1 and opened on May 3, this is the midnight that began May 2.
  // It has already passed, so the first line rotates the file under the date of May 1.
  rollover_at_ = next_local_midnight(period_start);
  open();
  if (!stream_) {
    throw std::system_error(errno, std::generic_category(), "Cannot open the log file " + file_.string());
  }
}

MidnightFileSink::~MidnightFileSink() {
  if (stream_) std::fclose(stream_);
}

void MidnightFileSink::open() {
  // Owner-only: the log holds the server's traffic at debug level.
  stream_ = private_files::open_for_appending(file_);
}

void MidnightFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  const TimePoint now = clock_();
  if (now >= rollover_at_) rotate(now);
  // A reopening that failed during rotation is tried again with each new line.
  if (!stream_) open();
  // spdlog's logger catches what a sink throws and passes it to its error handler, so the code
  // that logs does not see it.
  if (!stream_) throw spdlog::spdlog_ex("Cannot open the log file " + file_.string(), errno);
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  if (std::fwrite(formatted.data(), 1, formatted.size(), stream_) != formatted.size()) {
    throw spdlog::spdlog_ex("Cannot write the log file " + file_.string(), errno);
  }
}

// Loggers from get() flush on every record, so a line does not linger in the stdio buffer.
void MidnightFileSink::flush_() {
  if (stream_) std::fflush(stream_);
}

void MidnightFileSink::rotate(TimePoint now) {
  // An open stream would follow the renamed file on POSIX and block the renaming on Windows. The
  // null pointer also keeps the destructor from closing the stream twice.
  if (stream_) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  // The file covers the day that ends at the rollover time.
  const std::string date = local_date(rollover_at_ - std::chrono::seconds(1));
  move_to(file_.parent_path() / (file_.filename().string() + "." + date));
  delete_old_files();
  // Counted from now rather than from the old rollover time, so several idle days cost one
  // rotation, not one for each day.
  rollover_at_ = next_local_midnight(now);
  open();
}

void MidnightFileSink::move_to(const std::filesystem::path& target) {
  std::error_code error;
  if (!std::filesystem::exists(file_, error)) return;
  // Renaming onto an existing file would replace it on POSIX, hence the test first.
  if (!std::filesystem::exists(target, error)) {
    // If renaming fails, the file stays where it is and open() goes on appending to it.
    std::filesystem::rename(file_, target, error);
    if (error) report(fmt::format("cannot rename {} to {}: {}", file_.string(), target.string(), error.message()));
    return;
  }
  // A file of that day is already there (the clock went back, or a second instance rotated):
  // add to it rather than lose either.
  if (std::filesystem::file_size(file_, error) > 0 && !error) {
    std::ifstream in(file_, std::ios::binary);
    std::ofstream out(target, std::ios::binary | std::ios::app);
    // Inserting an empty buffer would set the failbit of out, so an empty file must not get here.
    out << in.rdbuf();
    // Flushed before the check, so that a full disk shows while the source still exists.
    out.flush();
    if (!in || !out) {
      report(fmt::format("cannot append {} to {}", file_.string(), target.string()));
      return;
    }
  }
  std::filesystem::remove(file_, error);
  if (error) report(fmt::format("cannot remove {}: {}", file_.string(), error.message()));
}

void MidnightFileSink::delete_old_files() {
  if (backup_count_ <= 0) return;
  const std::string prefix = file_.filename().string() + ".";
  std::vector<std::filesystem::path> rotated;
  std::error_code error;
  // A bare file name has an empty parent path, which cannot be listed.
  const auto folder = file_.parent_path().empty() ? std::filesystem::path(".") : file_.parent_path();
  for (auto it = std::filesystem::directory_iterator(folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Only the exact name followed by a date counts, so a neighbour such as "app.log.old" is never
    // deleted.
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        is_date_suffix(std::string_view(name).substr(prefix.size()))) {
      rotated.push_back(it->path());
    }
  }
  // Also keeps the unsigned subtraction below from wrapping. With 10 files and a count of 7,
  // indexes 0 to 2 are deleted.
  if (rotated.size() <= static_cast<std::size_t>(backup_count_)) return;
  std::sort(rotated.begin(), rotated.end());  // dates sort by name: oldest first
  for (std::size_t i = 0; i < rotated.size() - static_cast<std::size_t>(backup_count_); ++i) {
    std::filesystem::remove(rotated[i], error);
    if (error) report(fmt::format("cannot delete {}: {}", rotated[i].string(), error.message()));
  }
}

}  // namespace qor::log

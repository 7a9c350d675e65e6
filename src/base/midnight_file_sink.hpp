#pragma once
// The daily log file: an spdlog output that appends to one file and, at local midnight, renames
// it to "<name>.YYYY-MM-DD" (the day it covers) and begins a new one, deleting the oldest
// rotated files beyond a count. A file last written before the latest midnight is rotated
// before the first new line goes in.

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>

namespace qor::log {

class MidnightFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Opens (creates) file for appending; throws std::system_error when it cannot.
  // backup_count: rotated files kept; 0 or less keeps them all. clock: the time that decides
  // rotation (tests pass their own).
  MidnightFileSink(std::filesystem::path file, int backup_count, Clock clock = system_now);
  ~MidnightFileSink() override;
  MidnightFileSink(const MidnightFileSink&) = delete;
  MidnightFileSink& operator=(const MidnightFileSink&) = delete;

  const std::filesystem::path& file() const { return file_; }
  // When the current file is rotated next.
  std::chrono::system_clock::time_point rollover_at() const { return rollover_at_; }

  static std::chrono::system_clock::time_point system_now() { return std::chrono::system_clock::now(); }
  // The first local midnight after t.
  static std::chrono::system_clock::time_point next_local_midnight(std::chrono::system_clock::time_point t);
  // The local date of t as year-month-day ("2024-05-01").
  static std::string local_date(std::chrono::system_clock::time_point t);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void open();
  void rotate(std::chrono::system_clock::time_point now);
  void move_to(const std::filesystem::path& target);
  void delete_old_files();

  std::filesystem::path file_;
  int backup_count_;
  Clock clock_;
  std::FILE* stream_ = nullptr;
  std::chrono::system_clock::time_point rollover_at_;
};

}  // namespace qor::log

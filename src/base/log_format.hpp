#pragma once
// The log line format: "2024-05-01 13:02:03,456 [INFO ] message", the message cut after
// 10000 characters and the exception trace, when one was logged, appended whole on the next lines.

#include <spdlog/formatter.h>

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace qor::log {

inline constexpr std::size_t MAX_MESSAGE_CHARACTERS = 10000;

// The level name padded or cut to five characters: "DEBUG", "INFO ", "WARNI", "ERROR", "CRITI".
std::string_view level_field(spdlog::level::level_enum level);

// The conventional level numbers: debug 10, info 20, warning 30, error 40, critical 50.
int level_number(spdlog::level::level_enum level);

// Formats one line without the trailing line feed.
std::string format_line(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                        std::string_view message, std::string_view trace);

class LineFormatter final : public spdlog::formatter {
 public:
  // with_newline: file and console outputs end each record with a line feed; the GUI queue does not.
  explicit LineFormatter(bool with_newline = true) : with_newline_(with_newline) {}
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  bool with_newline_;
  std::time_t cached_second_ = 0;
  std::string cached_seconds_text_;
};

// The syslog priority the journal reads from a "<N>" line prefix: debug 7, info 6, warning 4,
// error 3, critical 2.
int journal_priority(spdlog::level::level_enum level);

// Lines for the systemd journal, which stamps every line with its own time: "<6>message", and
// every line of a trace after it with the same prefix, so that each keeps the record's priority.
class JournalFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;
};

}  // namespace qor::log

/*
 * Turns log records into text in two shapes: dated lines, built by format_line and LineFormatter,
 * and lines with a "<N>" prefix, built by JournalFormatter. The first two share append_rest, so a
 * record reads the same through either. A spdlog record has no field for the exception trace, so
 * both formatters fetch it from current_trace(), which is thread-local. They must therefore run on
 * the logging thread while with_trace is still in its call; formatted later or elsewhere, the
 * trace would be missing.
 */
#include "base/log_format.hpp"

#include "base/log.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

#include <ctime>

namespace qor::log {

// Each result is five characters wide, so the message starts at the same column on every line: 19
// for date and time, 6 for ",456 [", 5 for the level and 2 for "] " put it after 32 characters.
std::string_view level_field(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO ";
    case spdlog::level::warn: return "WARNI";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "CRITI";
    default: return "NOTSE";
  }
}

// Trace gets 5, below debug. A value outside the six levels, such as off, gives 0 and so sorts
// below them all.
int level_number(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return 5;
    case spdlog::level::debug: return 10;
    case spdlog::level::info: return 20;
    case spdlog::level::warn: return 30;
    case spdlog::level::err: return 40;
    case spdlog::level::critical: return 50;
    default: return 0;
  }
}

namespace {

// "2024-05-01 13:02:03" in local time.
std::string local_seconds_text(std::time_t seconds) {
  // A time that cannot be converted falls back to a zeroed tm and prints as "1900-01-00 00:00:00",
  // so the line is still logged.
  const std::tm local = platform::local_time(seconds).value_or(std::tm{});
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec);
}

// Appends ",456 [INFO ] " and the message, cut, with the trace after it.
template <class Buffer>
void append_rest(Buffer& out, std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                 std::string_view message, std::string_view trace) {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  // Before 1970 the remainder is negative, and the digits below need 0 to 999: -1 becomes 999.
  if (millis < 0) millis += 1000;
  // Spelled out rather than formatted: every line of the log passes here.
  const char stamp[] = {',',
                        static_cast<char>('0' + millis / 100),
                        static_cast<char>('0' + millis / 10 % 10),
                        static_cast<char>('0' + millis % 10),
                        ' ',
                        '['};
  // The array has no terminating zero, so sizeof is exactly the six characters: 456 ms gives ",456
  // [".
  out.append(stamp, stamp + sizeof stamp);
  const std::string_view level_text = level_field(level);
  out.append(level_text.data(), level_text.data() + level_text.size());
  out.push_back(']');
  out.push_back(' ');
  // The cut is made before the trace is added, so a long message cannot crowd the trace out.
  const std::string_view shown = text::utf8_prefix(message, MAX_MESSAGE_CHARACTERS);
  out.append(shown.data(), shown.data() + shown.size());
  if (!trace.empty()) {
    out.push_back('\n');
    out.append(trace.data(), trace.data() + trace.size());
  }
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                        std::string_view message, std::string_view trace) {
  fmt::memory_buffer out;
  const std::string seconds = local_seconds_text(std::chrono::system_clock::to_time_t(when));
  out.append(seconds.data(), seconds.data() + seconds.size());
  append_rest(out, when, level, message, trace);
  return fmt::to_string(out);
}

// Formatting changes the cached text, so one formatter must not serve two threads at once.
// QueueSink and MidnightFileSink call it under the mutex of their base_sink.
void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  // Lines come many to a second: the local date and time is worked out once per second.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(msg.time);
  // Second 0 is a real time, so the empty text, not cached_second_, tells that nothing is cached
  // yet.
  if (seconds != cached_second_ || cached_seconds_text_.empty()) {
    cached_seconds_text_ = local_seconds_text(seconds);
    cached_second_ = seconds;
  }
  dest.append(cached_seconds_text_.data(), cached_seconds_text_.data() + cached_seconds_text_.size());
  append_rest(dest, msg.time, msg.level, std::string_view(msg.payload.data(), msg.payload.size()), current_trace());
  if (with_newline_) dest.push_back('\n');
}

// The cache is not copied; the clone fills its own on its first line.
std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
  return std::make_unique<LineFormatter>(with_newline_);
}

// Trace shares 7 with debug, as syslog has nothing lower. The default covers critical.
int journal_priority(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug: return 7;
    case spdlog::level::info: return 6;
    case spdlog::level::warn: return 4;
    case spdlog::level::err: return 3;
    default: return 2;
  }
}

namespace {

// Appends text line by line, each line behind prefix and ended by a line feed.
void append_prefixed_lines(spdlog::memory_buf_t& dest, std::string_view prefix, std::string_view text) {
  // Text with n line feeds gives n + 1 lines: "a\nb" behind "<6>" becomes "<6>a\n<6>b\n". Empty
  // text still gives one line holding just the prefix.
  while (true) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    dest.append(prefix.data(), prefix.data() + prefix.size());
    dest.append(line.data(), line.data() + line.size());
    dest.push_back('\n');
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

// A message with line feeds is split like a trace, since the journal would otherwise see its later
// lines without a priority.
void JournalFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  const std::string prefix = fmt::format("<{}>", journal_priority(msg.level));
  append_prefixed_lines(
      dest, prefix,
      text::utf8_prefix(std::string_view(msg.payload.data(), msg.payload.size()), MAX_MESSAGE_CHARACTERS));
  const std::string_view trace = current_trace();
  // Without this test a record with no trace would be followed by a bare prefix line.
  if (!trace.empty()) append_prefixed_lines(dest, prefix, trace);
}

std::unique_ptr<spdlog::formatter> JournalFormatter::clone() const {
  return std::make_unique<JournalFormatter>();
}

}  // namespace qor::log

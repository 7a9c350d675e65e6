#include "base/log_format.hpp"

#include "base/log.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

#include <ctime>

namespace qor::log {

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

std::string format_line(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                        std::string_view message, std::string_view trace) {
  const auto seconds = std::chrono::system_clock::to_time_t(when);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  std::string line = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02},{:03} [{}] ", local.tm_year + 1900,
                                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                 millis < 0 ? millis + 1000 : millis, level_field(level));
  line += text::utf8_prefix(message, MAX_MESSAGE_CHARACTERS);
  if (!trace.empty()) {
    line += '\n';
    line += trace;
  }
  return line;
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  const std::string line =
      format_line(msg.time, msg.level, std::string_view(msg.payload.data(), msg.payload.size()), current_trace());
  dest.append(line.data(), line.data() + line.size());
  if (with_newline_) dest.push_back('\n');
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
  return std::make_unique<LineFormatter>(with_newline_);
}

}  // namespace qor::log
